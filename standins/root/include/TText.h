// TText: a text at a position; ROOT keeps the text as the object's title.
#ifndef ROOT_TText
#define ROOT_TText

#include "TAttText.h"
#include "TNamed.h"

class TText : public TNamed, public TAttText {
 public:
  // Position in normalised pad coordinates instead of user coordinates.
  enum EStatusBits : UInt_t { kTextNDC = BIT(14) };

  // An empty text at the origin.
  TText() = default;
  TText(Double_t x, Double_t y, const char* text) : TNamed("", text), fX(x), fY(y) {}

  const char* ClassName() const override { return "TText"; }
  // Moves the text to (x, y) and replaces it.
  virtual void SetText(Double_t x, Double_t y, const char* text) { fX = x; fY = y; SetTitle(text); }
  Double_t GetX() const { return fX; }
  Double_t GetY() const { return fY; }
  virtual void SetX(Double_t x) { fX = x; }
  virtual void SetY(Double_t y) { fY = y; }
  virtual void SetNDC(Bool_t isNDC = kTRUE) { SetBit(kTextNDC, isNDC); }

 private:
  Double_t fX = 0;
  Double_t fY = 0;
};

#endif
