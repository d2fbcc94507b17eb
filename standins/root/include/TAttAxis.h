// TAttAxis: the drawing attributes of an axis.
#ifndef ROOT_TAttAxis
#define ROOT_TAttAxis

#include "Rtypes.h"

// Holds the drawing attributes of an axis for classes such as TAxis to inherit. Each setter stores
// its value for the matching getter, with no range check and no repainting. The virtual methods
// let a subclass change either side.
class TAttAxis {
 public:
  TAttAxis() = default;
  virtual ~TAttAxis() = default;

  virtual Int_t GetNdivisions() const { return fNdivisions; }
  virtual Color_t GetAxisColor() const { return fAxisColor; }
  virtual Color_t GetLabelColor() const { return fLabelColor; }
  virtual Style_t GetLabelFont() const { return fLabelFont; }
  virtual Float_t GetLabelOffset() const { return fLabelOffset; }
  virtual Float_t GetLabelSize() const { return fLabelSize; }
  virtual Float_t GetTickLength() const { return fTickLength; }
  virtual Float_t GetTitleOffset() const { return fTitleOffset; }
  virtual Float_t GetTitleSize() const { return fTitleSize; }
  virtual Color_t GetTitleColor() const { return fTitleColor; }
  virtual Style_t GetTitleFont() const { return fTitleFont; }

  // Called without arguments, it restores the initial 510.
  virtual void SetNdivisions(Int_t n = 510, Bool_t optim = kTRUE);
  // alpha is accepted for the signature's sake and dropped; only the colour is kept, here and in
  // SetLabelColor.
  virtual void SetAxisColor(Color_t color = 1, Float_t alpha = 1.) { (void)alpha; fAxisColor = color; }
  virtual void SetLabelColor(Color_t color = 1, Float_t alpha = 1.) { (void)alpha; fLabelColor = color; }
  // The default argument differs from the initial value: a fresh axis has font 42, but
  // SetLabelFont() stores 62. SetTitleFont and the two size setters differ likewise, 0.04 against
  // 0.035.
  virtual void SetLabelFont(Style_t font = 62) { fLabelFont = font; }
  virtual void SetLabelOffset(Float_t offset = 0.005) { fLabelOffset = offset; }
  virtual void SetLabelSize(Float_t size = 0.04) { fLabelSize = size; }
  virtual void SetTickLength(Float_t length = 0.03) { fTickLength = length; }
  virtual void SetTitleOffset(Float_t offset = 1) { fTitleOffset = offset; }
  virtual void SetTitleSize(Float_t size = 0.04) { fTitleSize = size; }
  virtual void SetTitleColor(Color_t color = 1) { fTitleColor = color; }
  virtual void SetTitleFont(Style_t font = 62) { fTitleFont = font; }

 protected:
  Int_t fNdivisions = 510;
  Color_t fAxisColor = 1;
  Color_t fLabelColor = 1;
  Style_t fLabelFont = 42;
  Float_t fLabelOffset = 0.005f;
  Float_t fLabelSize = 0.035f;
  Float_t fTickLength = 0.03f;
  Float_t fTitleOffset = 1;
  Float_t fTitleSize = 0.035f;
  Color_t fTitleColor = 1;
  Style_t fTitleFont = 42;
};

// SetNdivisions(510, kFALSE) stores -510, and GetNdivisions returns it with the sign, so readers
// must expect negative counts.
inline void TAttAxis::SetNdivisions(Int_t n, Bool_t optim) {
  // ROOT marks a non-optimised division count by its sign.
  fNdivisions = optim ? n : -n;
}

#endif
