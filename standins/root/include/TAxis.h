// TAxis: a fixed-width binning of [xmin, xmax) with an underflow bin 0 and an overflow bin nbins+1.
#ifndef ROOT_TAxis
#define ROOT_TAxis

#include "TAttAxis.h"
#include "TNamed.h"

class TAxis : public TNamed, public TAttAxis {
 public:
  // One bin on [0, 1).
  TAxis();
  // Throws std::invalid_argument when nbins < 1.
  TAxis(Int_t nbins, Double_t xlow, Double_t xup);

  const char* ClassName() const override { return "TAxis"; }

  // Rebins the axis; throws std::invalid_argument when nbins < 1.
  virtual void Set(Int_t nbins, Double_t xmin, Double_t xmax);
  Int_t GetNbins() const { return fNbins; }
  Double_t GetXmin() const { return fXmin; }
  Double_t GetXmax() const { return fXmax; }
  virtual Double_t GetBinCenter(Int_t bin) const;
  virtual Double_t GetBinLowEdge(Int_t bin) const;
  virtual Double_t GetBinUpEdge(Int_t bin) const;
  virtual Double_t GetBinWidth(Int_t bin) const;
  // The bin holding x: 0 below xmin, nbins+1 at or above xmax and for NaN.
  virtual Int_t FindBin(Double_t x);
  // As FindBin; this axis never extends itself, so both agree.
  virtual Int_t FindFixBin(Double_t x) const;

 private:
  Int_t fNbins = 1;
  Double_t fXmin = 0;
  Double_t fXmax = 1;
};

#endif
