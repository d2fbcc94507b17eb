/*
 * Gives an event ownership of two optional particles: copying duplicates them, replacing or
 * destroying deletes them.
 */
#include "core/records/QXTEvent.hh"

#include <memory>

#include "OwnedCopies.hh"

namespace ZOLT {

QXTEvent::QXTEvent(const QXTEvent& other) : _mother(nullptr), _daughter(nullptr) {
  std::unique_ptr<QXTParticle> mother(detail::copy_or_null(other._mother));
  // If this copy throws, the destructor won't run, so the local pointer must free the mother's
  // copy.
  _daughter = detail::copy_or_null(other._daughter);
  _mother = mother.release();
}

QXTEvent& QXTEvent::operator=(const QXTEvent& other) {
  if (this == &other) return *this;
  std::unique_ptr<QXTParticle> mother(detail::copy_or_null(other._mother));
  std::unique_ptr<QXTParticle> daughter(detail::copy_or_null(other._daughter));
  // Both copies exist by now, so a throw above leaves this event unchanged.
  SetMotherPtr(mother.release());
  SetDaughterPtr(daughter.release());
  return *this;
}

QXTEvent::~QXTEvent() {
  delete _mother;
  delete _daughter;
}

void QXTEvent::SetMotherPtr(QXTParticle* mother) {
  if (mother == _mother) return;  // re-setting the same particle must not free it
  delete _mother;
  _mother = mother;
}

// Takes ownership; null just deletes the current daughter.
void QXTEvent::SetDaughterPtr(QXTParticle* daughter) {
  if (daughter == _daughter) return;
  delete _daughter;
  _daughter = daughter;
}

}  // namespace ZOLT
