// TArrayF: an array of floats, the storage that TH1F and TH2F take their cell contents from.
#ifndef ROOT_TArrayF
#define ROOT_TArrayF

#include <algorithm>
#include <vector>

#include "Rtypes.h"

class TArrayF {
 public:
  TArrayF() = default;
  // n floats, all 0.
  explicit TArrayF(Int_t n) : fArray(size_t(n), 0.f) {}
  virtual ~TArrayF() = default;

  Int_t GetSize() const { return Int_t(fArray.size()); }
  Float_t At(Int_t i) const { return fArray[size_t(i)]; }
  // Sets element i to c (ROOT's name for it).
  void AddAt(Float_t c, Int_t i) { fArray[size_t(i)] = c; }
  void Reset(Float_t val = 0) { std::fill(fArray.begin(), fArray.end(), val); }
  // The GetSize() elements themselves, as ROOT hands them out for reading in bulk.
  Float_t* GetArray() { return fArray.data(); }
  const Float_t* GetArray() const { return fArray.data(); }

 protected:
  std::vector<Float_t> fArray;
};

#endif
