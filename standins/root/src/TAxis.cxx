#include "TAxis.h"

#include <stdexcept>
#include <string>

TAxis::TAxis() : TNamed("", "") {}

TAxis::TAxis(Int_t nbins, Double_t xlow, Double_t xup) : TNamed("", "") { Set(nbins, xlow, xup); }

void TAxis::Set(Int_t nbins, Double_t xmin, Double_t xmax) {
  if (nbins < 1) throw std::invalid_argument("TAxis::Set: number of bins must be positive, got " + std::to_string(nbins));
  fNbins = nbins;
  fXmin = xmin;
  fXmax = xmax;
}

Double_t TAxis::GetBinWidth(Int_t) const { return (fXmax - fXmin) / Double_t(fNbins); }

Double_t TAxis::GetBinLowEdge(Int_t bin) const { return fXmin + (bin - 1) * GetBinWidth(bin); }

Double_t TAxis::GetBinUpEdge(Int_t bin) const { return fXmin + bin * GetBinWidth(bin); }

Double_t TAxis::GetBinCenter(Int_t bin) const { return fXmin + (bin - 0.5) * GetBinWidth(bin); }

Int_t TAxis::FindBin(Double_t x) { return FindFixBin(x); }

Int_t TAxis::FindFixBin(Double_t x) const {
  // ROOT's comparison order: every comparison with NaN is false, so NaN fails `x < fXmax` and lands in
  // the overflow before the cast to int is reached.
  if (x < fXmin) return 0;
  if (!(x < fXmax)) return fNbins + 1;
  return 1 + int(fNbins * (x - fXmin) / (fXmax - fXmin));
}
