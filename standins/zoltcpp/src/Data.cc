#include "core/records/Data.hh"

#include "OwnedCopies.hh"

namespace ZOLT {

Data::Data(const Data& other) : _spill(detail::copy_or_null(other._spill)) {}

Data& Data::operator=(const Data& other) {
  if (this == &other) return *this;
  SetSpill(detail::copy_or_null(other._spill));
  return *this;
}

Data::~Data() { delete _spill; }

void Data::SetSpill(Spill* spill) {
  if (spill == _spill) return;  // re-setting the same spill must not free it
  delete _spill;
  _spill = spill;
}

}  // namespace ZOLT
