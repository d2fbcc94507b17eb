// TLegend: a box of entries describing the objects drawn in a pad.
#ifndef ROOT_TLegend
#define ROOT_TLegend

#include "TAttFill.h"
#include "TAttLine.h"
#include "TAttText.h"
#include "TLegendEntry.h"
#include "TList.h"
#include "TString.h"

class TLegend : public TObject, public TAttLine, public TAttFill, public TAttText {
 public:
  // A legend spanning (x1, y1)-(x2, y2) in normalised pad coordinates; a non-empty header
  // becomes a first entry with option "h".
  TLegend(Double_t x1, Double_t y1, Double_t x2, Double_t y2, const char* header = "", Option_t* option = "brNDC");
  TLegend(const TLegend&) = delete;
  TLegend& operator=(const TLegend&) = delete;
  // Deletes the entries (the legend owns them), not the objects they describe.
  ~TLegend() override;

  const char* GetName() const override { return fName.Data(); }
  const char* ClassName() const override { return "TLegend"; }

  // Appends an entry for obj; an empty label takes obj's title. Returns the entry, owned by the legend.
  virtual TLegendEntry* AddEntry(const TObject* obj, const char* label = "", Option_t* option = "lpf");
  // The entries, in order.
  virtual TList* GetListOfPrimitives() const { return fPrimitives; }
  // The header text, null when the legend has no header.
  virtual const char* GetHeader() const;
  // Sets (or, with "", removes) the header entry.
  virtual void SetHeader(const char* header = "");
  // Clears the entries' references to a deleted object.
  void RecursiveRemove(TObject* obj) override;

  Option_t* GetOption() const { return fOption.Data(); }
  Double_t GetX1() const { return fX1; }
  Double_t GetY1() const { return fY1; }
  Double_t GetX2() const { return fX2; }
  Double_t GetY2() const { return fY2; }
  Double_t GetX1NDC() const { return fX1NDC; }
  Double_t GetY1NDC() const { return fY1NDC; }
  Double_t GetX2NDC() const { return fX2NDC; }
  Double_t GetY2NDC() const { return fY2NDC; }
  virtual void SetX1NDC(Double_t x1) { fX1NDC = x1; }
  virtual void SetY1NDC(Double_t y1) { fY1NDC = y1; }
  virtual void SetX2NDC(Double_t x2) { fX2NDC = x2; }
  virtual void SetY2NDC(Double_t y2) { fY2NDC = y2; }
  Int_t GetBorderSize() const { return fBorderSize; }
  virtual void SetBorderSize(Int_t bordersize = 4) { fBorderSize = bordersize; }
  Int_t GetNColumns() const { return fNColumns; }
  virtual void SetNColumns(Int_t nColumns) { fNColumns = nColumns; }
  Float_t GetMargin() const { return fMargin; }
  virtual void SetMargin(Float_t margin) { fMargin = margin; }
  Float_t GetEntrySeparation() const { return fEntrySeparation; }
  virtual void SetEntrySeparation(Float_t separation) { fEntrySeparation = separation; }
  Float_t GetColumnSeparation() const { return fColumnSeparation; }
  virtual void SetColumnSeparation(Float_t separation) { fColumnSeparation = separation; }
  Color_t GetShadowColor() const { return fShadowColor; }
  virtual void SetShadowColor(Int_t color = 1) { fShadowColor = Color_t(color); }
  Double_t GetCornerRadius() const { return fCornerRadius; }

 private:
  TString fName = "TPave";
  TString fOption;
  Double_t fX1, fY1, fX2, fY2;
  Double_t fX1NDC, fY1NDC, fX2NDC, fY2NDC;
  Int_t fBorderSize = 1;
  Color_t fShadowColor = 1;
  Double_t fCornerRadius = 0;
  Float_t fEntrySeparation = 0.1f;
  Float_t fMargin = 0.25f;
  Int_t fNColumns = 1;
  Float_t fColumnSeparation = 0;
  TList* fPrimitives;
};

#endif
