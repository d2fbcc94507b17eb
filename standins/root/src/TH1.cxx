/*
 * Keeps the binning, running sums and statistics of a histogram, while the bin contents are
 * reached through RetrieveBinContent and UpdateBinContent. A fill finds its bin, then RecordFill
 * adds the weight to that bin and, inside the axis range, to the fTsum members. GetMean and
 * GetStdDev read the sums through GetStats, which goes back to the bins when fTsumw is zero
 * although there are entries. Constructors enter the histogram in gROOT's list and the destructor
 * takes it out.
 */
#include "TH1.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "TROOT.h"
#include "TVirtualPad.h"

TH1::TH1(const char* name, const char* title, Int_t nbinsx, Double_t xlow, Double_t xup)
    : TNamed(name, title), TAttLine(1, 1, 1), TAttFill(0, 1001), TAttMarker(1, 1, 1), fXaxis(nbinsx, xlow, xup) {
  fXaxis.SetName("xaxis");
  fYaxis.SetName("yaxis");
  fZaxis.SetName("zaxis");
  // Cell 0 is underflow and cell nbinsx + 1 overflow, so 100 bins take 102 cells.
  fNcells = nbinsx + 2;
  // TNamed was given the whole string; this call splits it at ';' into the histogram title and the
  // axis titles.
  SetTitle(title);
  // Histograms are never deleted by their makers; the registry keeps them reachable, and a
  // second histogram of the same name is simply registered next to the first.
  gROOT->GetList()->Add(this);
}

TH1::TH1(const TH1& other)
    : TNamed(other),
      TAttLine(other),
      TAttFill(other),
      TAttMarker(other),
      fXaxis(other.fXaxis),
      fYaxis(other.fYaxis),
      fZaxis(other.fZaxis),
      fNcells(other.fNcells),
      fDimension(other.fDimension),
      fEntries(other.fEntries),
      fTsumw(other.fTsumw),
      fTsumw2(other.fTsumw2),
      fTsumwx(other.fTsumwx),
      fTsumwx2(other.fTsumwx2),
      fMaximum(other.fMaximum),
      fMinimum(other.fMinimum),
      fSumw2(other.fSumw2) {
  gROOT->GetList()->Add(this);
}

TH1& TH1::operator=(const TH1& other) = default;

TH1::~TH1() { gROOT->GetList()->Remove(this); }

void TH1::RecordFill(Int_t bin, Double_t w, Bool_t inRange, Double_t x) {
  AddBinContent(bin, w);
  if (!fSumw2.empty()) fSumw2[size_t(bin)] += w * w;
  if (!inRange) return;
  fTsumw += w;
  fTsumw2 += w * w;
  fTsumwx += w * x;
  fTsumwx2 += w * x * x;
}

Int_t TH1::Fill(Double_t x) { return Fill(x, 1.); }

Int_t TH1::Fill(Double_t x, Double_t w) {
  fEntries++;
  const Int_t bin = fXaxis.FindBin(x);
  RecordFill(bin, w, IsInRange(fXaxis, bin), x);
  return bin;
}

Double_t TH1::GetBinContent(Int_t bin) const {
  // ROOT clamps out-of-range global bins instead of failing.
  if (bin < 0) bin = 0;
  if (bin >= fNcells) bin = fNcells - 1;
  return RetrieveBinContent(bin);
}

void TH1::SetBinContent(Int_t bin, Double_t content) {
  fEntries++;
  // A zero sum of weights makes GetStats recompute the sums from the bins.
  fTsumw = 0;
  // An out-of-range bin stores nothing, but the entry is already counted and the sums are already
  // marked for recomputation.
  if (bin < 0 || bin >= fNcells) return;
  UpdateBinContent(bin, content);
}

void TH1::AddBinContent(Int_t bin, Double_t w) {
  if (bin < 0 || bin >= fNcells) return;
  UpdateBinContent(bin, RetrieveBinContent(bin) + w);
}

Double_t TH1::GetBinError(Int_t bin) const {
  if (bin < 0) bin = 0;
  if (bin >= fNcells) bin = fNcells - 1;
  if (!fSumw2.empty()) return std::sqrt(fSumw2[size_t(bin)]);
  return std::sqrt(std::fabs(RetrieveBinContent(bin)));
}

// Indices beyond an axis are clamped to its underflow or overflow cell. x runs fastest: with 10 x
// bins a row has 12 cells, so binx 3 and biny 2 give 3 + 12 * 2 = 27.
Int_t TH1::GetBin(Int_t binx, Int_t biny, Int_t binz) const {
  const Int_t ofx = fXaxis.GetNbins() + 1;
  binx = std::clamp(binx, 0, ofx);
  if (fDimension == 1) return binx;
  const Int_t ofy = fYaxis.GetNbins() + 1;
  biny = std::clamp(biny, 0, ofy);
  if (fDimension == 2) return binx + (ofx + 1) * biny;
  const Int_t ofz = fZaxis.GetNbins() + 1;
  binz = std::clamp(binz, 0, ofz);
  return binx + (ofx + 1) * (biny + (ofy + 1) * binz);
}

// A stored maximum other than -1111 is returned whatever maxval is. Otherwise the largest in-range
// content strictly below maxval wins: 3, 7 and 9 with maxval 9 give 7. If none qualifies the
// result is -FLT_MAX.
Double_t TH1::GetMaximum(Double_t maxval) const {
  if (fMaximum != -1111) return fMaximum;
  Double_t maximum = -FLT_MAX;
  for (Int_t binz = 1; binz <= (fDimension > 2 ? GetNbinsZ() : 1); ++binz)
    for (Int_t biny = 1; biny <= (fDimension > 1 ? GetNbinsY() : 1); ++biny)
      for (Int_t binx = 1; binx <= GetNbinsX(); ++binx) {
        const Double_t value = RetrieveBinContent(GetBin(binx, biny, binz));
        if (value > maximum && value < maxval) maximum = value;
      }
  return maximum;
}

Double_t TH1::GetMinimum(Double_t minval) const {
  if (fMinimum != -1111) return fMinimum;
  Double_t minimum = FLT_MAX;
  for (Int_t binz = 1; binz <= (fDimension > 2 ? GetNbinsZ() : 1); ++binz)
    for (Int_t biny = 1; biny <= (fDimension > 1 ? GetNbinsY() : 1); ++biny)
      for (Int_t binx = 1; binx <= GetNbinsX(); ++binx) {
        const Double_t value = RetrieveBinContent(GetBin(binx, biny, binz));
        if (value < minimum && value > minval) minimum = value;
      }
  return minimum;
}

Double_t TH1::GetSumOfWeights() const {
  Double_t sum = 0;
  for (Int_t binz = 1; binz <= (fDimension > 2 ? GetNbinsZ() : 1); ++binz)
    for (Int_t biny = 1; biny <= (fDimension > 1 ? GetNbinsY() : 1); ++biny)
      for (Int_t binx = 1; binx <= GetNbinsX(); ++binx) sum += RetrieveBinContent(GetBin(binx, biny, binz));
  return sum;
}

void TH1::GetStats(Double_t* stats) const {
  if (fTsumw != 0 || fEntries == 0) {
    stats[0] = fTsumw;
    stats[1] = fTsumw2;
    stats[2] = fTsumwx;
    stats[3] = fTsumwx2;
    return;
  }
  // After SetBinContent the fill positions are unknown: use the bin centres, as ROOT does.
  stats[0] = stats[1] = stats[2] = stats[3] = 0;
  for (Int_t binx = 1; binx <= GetNbinsX(); ++binx) {
    const Double_t w = RetrieveBinContent(binx);
    const Double_t x = fXaxis.GetBinCenter(binx);
    stats[0] += w;
    // Without fSumw2 the content stands in for the sum of squared weights, which is exact for unit
    // weights: five fills give content 5 and sum 5.
    stats[1] += fSumw2.empty() ? std::fabs(w) : fSumw2[size_t(binx)];
    stats[2] += w * x;
    stats[3] += w * x * x;
  }
}

Double_t TH1::GetMean(Int_t axis) const {
  Double_t stats[kNstat] = {};
  GetStats(stats);
  if (stats[0] == 0) return 0;
  // Position of the axis's first moment in the stats array: 2 for x, 4 for y, 7 for z. Its second
  // moment follows directly, which GetStdDev relies on.
  const int sumIndex = axis == 2 ? 4 : axis == 3 ? 7 : 2;
  if (sumIndex >= 4 && fDimension < axis) return 0;
  return stats[sumIndex] / stats[0];
}

Double_t TH1::GetStdDev(Int_t axis) const {
  Double_t stats[kNstat] = {};
  GetStats(stats);
  if (stats[0] == 0) return 0;
  const int sumIndex = axis == 2 ? 4 : axis == 3 ? 7 : 2;
  if (sumIndex >= 4 && fDimension < axis) return 0;
  const Double_t mean = stats[sumIndex] / stats[0];
  const Double_t variance = stats[sumIndex + 1] / stats[0] - mean * mean;
  // Rounding or negative weights can push the variance below zero, where sqrt would give NaN. Unit
  // fills at 1 and 3 give 10 / 2 - 2 * 2 = 1.
  return variance > 0 ? std::sqrt(variance) : 0;
}

void TH1::Reset(Option_t*) {
  ResetContents();
  // Zeroed rather than cleared: an empty fSumw2 would switch off the tracking of squared weights
  // for later fills.
  std::fill(fSumw2.begin(), fSumw2.end(), 0.);
  fEntries = 0;
  fTsumw = fTsumw2 = fTsumwx = fTsumwx2 = 0;
}

void TH1::Sumw2(Bool_t flag) {
  if (!flag) {
    fSumw2.clear();
    return;
  }
  if (!fSumw2.empty()) return;
  // Unweighted fills so far: the squared weights equal the contents.
  fSumw2.resize(size_t(fNcells));
  for (Int_t bin = 0; bin < fNcells; ++bin) fSumw2[size_t(bin)] = std::fabs(RetrieveBinContent(bin));
}

void TH1::SetStats(Bool_t stats) { SetBit(kNoStats, !stats); }

void TH1::Draw(Option_t* option) {
  std::string lower(option ? option : "");
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  // As in ROOT, a histogram drawn without "same" replaces whatever the pad showed.
  if (gPad && lower.find("same") == std::string::npos) gPad->Clear();
  AppendPad(option);
}

// "A;B;C" sets the title to A, the X title to B and the Y title to C, and leaves the Z title as it
// was. Text after a fourth ';' is dropped.
void TH1::SetTitle(const char* title) {
  const std::string text(title ? title : "");
  const size_t first = text.find(';');
  if (first == std::string::npos) {
    TNamed::SetTitle(text.c_str());
    return;
  }
  TNamed::SetTitle(text.substr(0, first).c_str());
  TAxis* axes[] = {&fXaxis, &fYaxis, &fZaxis};
  size_t start = first + 1;
  for (TAxis* axis : axes) {
    const size_t end = text.find(';', start);
    axis->SetTitle(text.substr(start, end == std::string::npos ? std::string::npos : end - start).c_str());
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

// The array is sized from fNcells, so the TH1 base has to be constructed before TArrayF.
TH1F::TH1F(const char* name, const char* title, Int_t nbinsx, Double_t xlow, Double_t xup)
    : TH1(name, title, nbinsx, xlow, xup), TArrayF(fNcells) {}
