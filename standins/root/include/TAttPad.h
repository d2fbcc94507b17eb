// TAttPad: the margins of a pad, as fractions of its size.
#ifndef ROOT_TAttPad
#define ROOT_TAttPad

#include "Rtypes.h"

// Holds the four margins of a pad, which subclasses can change through virtual setters but read
// through plain getters.
class TAttPad {
 public:
  TAttPad() = default;
  virtual ~TAttPad() = default;

  Float_t GetLeftMargin() const { return fLeftMargin; }
  Float_t GetRightMargin() const { return fRightMargin; }
  Float_t GetBottomMargin() const { return fBottomMargin; }
  Float_t GetTopMargin() const { return fTopMargin; }
  virtual void SetLeftMargin(Float_t margin) { fLeftMargin = margin; }
  virtual void SetRightMargin(Float_t margin) { fRightMargin = margin; }
  virtual void SetBottomMargin(Float_t margin) { fBottomMargin = margin; }
  virtual void SetTopMargin(Float_t margin) { fTopMargin = margin; }
  // Sets all four margins at once.
  virtual void SetMargin(Float_t left, Float_t right, Float_t bottom, Float_t top) {
    // Going through the single setters means a subclass that overrides one of them also sees the
    // values given here.
    SetLeftMargin(left);
    SetRightMargin(right);
    SetBottomMargin(bottom);
    SetTopMargin(top);
  }

 protected:
  // With the defaults, 1 - 0.1 - 0.1 = 0.8 of the width lies between the side margins.
  Float_t fLeftMargin = 0.1f;
  Float_t fRightMargin = 0.1f;
  Float_t fBottomMargin = 0.1f;
  Float_t fTopMargin = 0.1f;
};

#endif
