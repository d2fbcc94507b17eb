#ifndef CORE_RECORDS_DATA_HH
#define CORE_RECORDS_DATA_HH

#include "core/records/Spill.hh"

namespace ZOLT {

/// The top record of a spill's data; owns the spill (null when absent).
class Data {
 public:
  Data() : _spill(nullptr) {}
  /// Deep copy of the spill.
  Data(const Data& other);
  Data& operator=(const Data& other);
  virtual ~Data();

  static const char* Class_Name() { return "ZOLT::Data"; }

  Spill* GetSpill() const { return _spill; }
  /// Takes ownership; deletes the spill held before.
  void SetSpill(Spill* spill);

 private:
  Spill* _spill;
};

}  // namespace ZOLT

#endif
