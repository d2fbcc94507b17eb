// TH2: the two-dimensional histogram base; TH2F: with float contents.
#ifndef ROOT_TH2
#define ROOT_TH2

#include <vector>

#include "TH1.h"

class TH2 : public TH1 {
 public:
  // A TH2 is filled with (x, y); a single coordinate throws std::logic_error.
  Int_t Fill(Double_t x) override;
  // Fills (x, y) with weight 1; returns the global bin binx + (nx+2)*biny.
  Int_t Fill(Double_t x, Double_t y) override;
  // Fills (x, y) with weight w; returns the global bin.
  virtual Int_t Fill(Double_t x, Double_t y, Double_t w);
  // Adds sumwy, sumwy2 and sumwxy to TH1's statistics array.
  void GetStats(Double_t* stats) const override;
  void Reset(Option_t* option = "") override;

 protected:
  // Throws std::invalid_argument when nbinsx < 1 or nbinsy < 1.
  TH2(const char* name, const char* title, Int_t nbinsx, Double_t xlow, Double_t xup, Int_t nbinsy, Double_t ylow,
      Double_t yup);
  TH2(const TH2& other) = default;
  TH2& operator=(const TH2& other) = default;

  Double_t fTsumwy = 0;
  Double_t fTsumwy2 = 0;
  Double_t fTsumwxy = 0;
};

class TH2F : public TH2, public TArrayF {
 public:
  // Throws std::invalid_argument when nbinsx < 1 or nbinsy < 1.
  TH2F(const char* name, const char* title, Int_t nbinsx, Double_t xlow, Double_t xup, Int_t nbinsy, Double_t ylow,
       Double_t yup);
  TH2F(const TH2F& other) = default;
  TH2F& operator=(const TH2F& other) = default;

  const char* ClassName() const override { return "TH2F"; }
  // TH2's, not TArrayF's (as in ROOT).
  void Reset(Option_t* option = "") override { TH2::Reset(option); }

 protected:
  Double_t RetrieveBinContent(Int_t bin) const override { return At(bin); }
  void UpdateBinContent(Int_t bin, Double_t content) override { AddAt(Float_t(content), bin); }
  void ResetContents() override { TArrayF::Reset(); }
};

#endif
