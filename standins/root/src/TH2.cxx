/*
 * Adds a second axis to TH1: cells lie in rows of x bins, and three extra sums serve the y
 * statistics. Fill combines the two bin numbers into one cell, has RecordFill update the content
 * and the x sums, then adds the y sums itself. GetStats returns all seven sums, or rebuilds them
 * from the bins when fTsumw is zero despite entries.
 */
#include "TH2.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

TH2::TH2(const char* name, const char* title, Int_t nbinsx, Double_t xlow, Double_t xup, Int_t nbinsy,
         Double_t ylow, Double_t yup)
    : TH1(name, title, nbinsx, xlow, xup) {
  // The base constructor counted cells for one dimension only; fNcells has to be final before TH2F
  // sizes its array with it.
  fYaxis.Set(nbinsy, ylow, yup);
  fDimension = 2;
  fNcells = (nbinsx + 2) * (nbinsy + 2);
}

Int_t TH2::Fill(Double_t) { throw std::logic_error("TH2::Fill(x): a two-dimensional histogram needs (x, y)"); }

// The second argument is y here, whereas in TH1 it is the weight.
Int_t TH2::Fill(Double_t x, Double_t y) { return Fill(x, y, 1.); }

Int_t TH2::Fill(Double_t x, Double_t y, Double_t w) {
  fEntries++;
  const Int_t binx = fXaxis.FindBin(x);
  const Int_t biny = fYaxis.FindBin(y);
  const Int_t bin = binx + (fXaxis.GetNbins() + 2) * biny;
  // A point outside either axis still fills its cell but enters none of the sums, so x and y
  // statistics cover the same points.
  const Bool_t inRange = IsInRange(fXaxis, binx) && IsInRange(fYaxis, biny);
  RecordFill(bin, w, inRange, x);
  if (inRange) {
    fTsumwy += w * y;
    fTsumwy2 += w * y * y;
    fTsumwxy += w * x * y;
  }
  return bin;
}

void TH2::GetStats(Double_t* stats) const {
  if (fTsumw != 0 || fEntries == 0) {
    stats[0] = fTsumw;
    stats[1] = fTsumw2;
    stats[2] = fTsumwx;
    stats[3] = fTsumwx2;
    stats[4] = fTsumwy;
    stats[5] = fTsumwy2;
    stats[6] = fTsumwxy;
    return;
  }
  // After SetBinContent the fill positions are unknown: use the bin centres, as ROOT does.
  std::fill(stats, stats + 7, 0.);
  for (Int_t biny = 1; biny <= GetNbinsY(); ++biny) {
    const Double_t y = fYaxis.GetBinCenter(biny);
    for (Int_t binx = 1; binx <= GetNbinsX(); ++binx) {
      const Int_t bin = GetBin(binx, biny);
      const Double_t w = RetrieveBinContent(bin);
      const Double_t x = fXaxis.GetBinCenter(binx);
      stats[0] += w;
      stats[1] += fSumw2.empty() ? std::fabs(w) : fSumw2[size_t(bin)];
      stats[2] += w * x;
      stats[3] += w * x * x;
      stats[4] += w * y;
      stats[5] += w * y * y;
      stats[6] += w * x * y;
    }
  }
}

void TH2::Reset(Option_t* option) {
  TH1::Reset(option);
  fTsumwy = fTsumwy2 = fTsumwxy = 0;
}

TH2F::TH2F(const char* name, const char* title, Int_t nbinsx, Double_t xlow, Double_t xup, Int_t nbinsy,
           Double_t ylow, Double_t yup)
    : TH2(name, title, nbinsx, xlow, xup, nbinsy, ylow, yup), TArrayF(fNcells) {}
