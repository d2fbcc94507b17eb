// TLine: a straight line segment.
#ifndef ROOT_TLine
#define ROOT_TLine

#include "TAttLine.h"
#include "TObject.h"

// Keeps two end points exactly as given, with line attributes coming from TAttLine. Nothing here
// checks or converts coordinates; the kLineNDC status bit alone tells which system they are in.
class TLine : public TObject, public TAttLine {
 public:
  // Ends in normalised pad coordinates instead of user coordinates.
  enum EStatusBits : UInt_t { kLineNDC = BIT(14) };

  TLine() = default;
  TLine(Double_t x1, Double_t y1, Double_t x2, Double_t y2) : fX1(x1), fY1(y1), fX2(x2), fY2(y2) {}

  const char* ClassName() const override { return "TLine"; }
  Double_t GetX1() const { return fX1; }
  Double_t GetY1() const { return fY1; }
  Double_t GetX2() const { return fX2; }
  Double_t GetY2() const { return fY2; }
  virtual void SetX1(Double_t x1) { fX1 = x1; }
  virtual void SetY1(Double_t y1) { fY1 = y1; }
  virtual void SetX2(Double_t x2) { fX2 = x2; }
  virtual void SetY2(Double_t y2) { fY2 = y2; }
  // Changes only the status bit; ends already stored are not converted, so set them to match.
  virtual void SetNDC(Bool_t isNDC = kTRUE) { SetBit(kLineNDC, isNDC); }

 private:
  Double_t fX1 = 0;
  Double_t fY1 = 0;
  Double_t fX2 = 0;
  Double_t fY2 = 0;
};

#endif
