// TH1: the histogram base; TH1F: a one-dimensional histogram with float contents.
#ifndef ROOT_TH1
#define ROOT_TH1

#include <cfloat>
#include <vector>

#include "TArrayF.h"
#include "TAttFill.h"
#include "TAttLine.h"
#include "TAttMarker.h"
#include "TAxis.h"
#include "TNamed.h"

// Global bins follow ROOT's layout: binx + (nx+2)*(biny + (ny+2)*binz), bin 0 of each axis
// being its underflow and nbins+1 its overflow. Statistics sums count in-range fills only;
// the entry count counts every fill.
class TH1 : public TNamed, public TAttLine, public TAttFill, public TAttMarker {
 public:
  // ROOT's histogram status bits.
  enum EStatusBits : UInt_t { kNoStats = BIT(9), kNoTitle = BIT(17) };
  // The size of the statistics array filled by GetStats.
  static constexpr Int_t kNstat = 13;

  // Unregisters the histogram from gROOT's list.
  ~TH1() override;

  // Fills x with weight 1; returns the global bin filled (under/overflow included).
  virtual Int_t Fill(Double_t x);
  // Fills x with weight w; returns the global bin filled. TH2 reads (x, y) instead.
  virtual Int_t Fill(Double_t x, Double_t w);

  // Content of a global bin; bins below 0 read the underflow, bins past the end the last cell.
  virtual Double_t GetBinContent(Int_t bin) const;
  virtual Double_t GetBinContent(Int_t binx, Int_t biny) const { return GetBinContent(GetBin(binx, biny)); }
  virtual Double_t GetBinContent(Int_t binx, Int_t biny, Int_t binz) const {
    return GetBinContent(GetBin(binx, biny, binz));
  }
  // Sets a global bin's content; counts one entry and invalidates the stored sums, as ROOT does.
  virtual void SetBinContent(Int_t bin, Double_t content);
  virtual void SetBinContent(Int_t binx, Int_t biny, Double_t content) { SetBinContent(GetBin(binx, biny), content); }
  virtual void AddBinContent(Int_t bin, Double_t w = 1);
  // sqrt of the summed squared weights when Sumw2 is on, sqrt(|content|) otherwise.
  virtual Double_t GetBinError(Int_t bin) const;
  // Global bin of (binx, biny, binz); each index is clamped to its axis's under/overflow.
  virtual Int_t GetBin(Int_t binx, Int_t biny = 0, Int_t binz = 0) const;

  virtual Double_t GetEntries() const { return fEntries; }
  virtual void SetEntries(Double_t n) { fEntries = n; }
  // The largest in-range content below maxval (the SetMaximum value when one was set).
  virtual Double_t GetMaximum(Double_t maxval = FLT_MAX) const;
  // The smallest in-range content above minval (the SetMinimum value when one was set).
  virtual Double_t GetMinimum(Double_t minval = -FLT_MAX) const;
  virtual void SetMaximum(Double_t maximum = -1111) { fMaximum = maximum; }
  virtual void SetMinimum(Double_t minimum = -1111) { fMinimum = minimum; }
  // The values set by SetMaximum/SetMinimum, -1111 when unset.
  Double_t GetMaximumStored() const { return fMaximum; }
  Double_t GetMinimumStored() const { return fMinimum; }
  // Sum of the in-range bin contents.
  virtual Double_t GetSumOfWeights() const;
  virtual Double_t Integral() const { return GetSumOfWeights(); }
  // Mean along axis 1, 2 or 3, from the statistics sums.
  virtual Double_t GetMean(Int_t axis = 1) const;
  // Standard deviation along axis 1, 2 or 3, from the statistics sums.
  virtual Double_t GetStdDev(Int_t axis = 1) const;
  virtual Double_t GetRMS(Int_t axis = 1) const { return GetStdDev(axis); }
  // ROOT's statistics array: sumw, sumw2, sumwx, sumwx2 (TH2 adds sumwy, sumwy2, sumwxy).
  // Recomputed from the bin centres after SetBinContent, as ROOT does.
  virtual void GetStats(Double_t* stats) const;
  // Clears contents, errors, entries and statistics sums.
  virtual void Reset(Option_t* option = "");
  // Keeps per-bin sums of squared weights from now on.
  virtual void Sumw2(Bool_t flag = kTRUE);
  Int_t GetSumw2N() const { return Int_t(fSumw2.size()); }
  // Stand-in extra: the per-bin sums of squared weights, empty unless Sumw2 is on.
  const std::vector<Double_t>& GetSumw2Values() const { return fSumw2; }
  // Turns the statistics box on or off (the kNoStats bit).
  virtual void SetStats(Bool_t stats = kTRUE);

  // Draws into the current pad; without "same" in the option the pad is cleared first, as in ROOT.
  void Draw(Option_t* option = "") override;
  // "title;xtitle;ytitle;ztitle" sets the axis titles too, as in ROOT.
  void SetTitle(const char* title) override;

  TAxis* GetXaxis() { return &fXaxis; }
  TAxis* GetYaxis() { return &fYaxis; }
  TAxis* GetZaxis() { return &fZaxis; }
  const TAxis* GetXaxis() const { return &fXaxis; }
  const TAxis* GetYaxis() const { return &fYaxis; }
  const TAxis* GetZaxis() const { return &fZaxis; }
  virtual Int_t GetNbinsX() const { return fXaxis.GetNbins(); }
  virtual Int_t GetNbinsY() const { return fYaxis.GetNbins(); }
  virtual Int_t GetNbinsZ() const { return fZaxis.GetNbins(); }
  virtual Int_t GetNcells() const { return fNcells; }
  virtual Int_t GetDimension() const { return fDimension; }

 protected:
  // A one-dimensional histogram; registers it in gROOT's list. Throws std::invalid_argument when nbinsx < 1.
  TH1(const char* name, const char* title, Int_t nbinsx, Double_t xlow, Double_t xup);
  // Copies also register in gROOT's list.
  TH1(const TH1& other);
  TH1& operator=(const TH1& other);

  // Storage access, implemented by the typed subclasses.
  virtual Double_t RetrieveBinContent(Int_t bin) const = 0;
  virtual void UpdateBinContent(Int_t bin, Double_t content) = 0;
  virtual void ResetContents() = 0;
  // Counts one fill of weight w into global bin `bin`; inRange tells whether the sums take it.
  void RecordFill(Int_t bin, Double_t w, Bool_t inRange, Double_t x);
  Bool_t IsInRange(const TAxis& axis, Int_t bin) const { return bin >= 1 && bin <= axis.GetNbins(); }

  TAxis fXaxis;
  TAxis fYaxis;
  TAxis fZaxis;
  Int_t fNcells = 0;
  Int_t fDimension = 1;
  Double_t fEntries = 0;
  Double_t fTsumw = 0;
  Double_t fTsumw2 = 0;
  Double_t fTsumwx = 0;
  Double_t fTsumwx2 = 0;
  Double_t fMaximum = -1111;
  Double_t fMinimum = -1111;
  std::vector<Double_t> fSumw2;
};

class TH1F : public TH1, public TArrayF {
 public:
  // Throws std::invalid_argument when nbinsx < 1.
  TH1F(const char* name, const char* title, Int_t nbinsx, Double_t xlow, Double_t xup);
  TH1F(const TH1F& other) = default;
  TH1F& operator=(const TH1F& other) = default;

  const char* ClassName() const override { return "TH1F"; }
  // TH1's, not TArrayF's (as in ROOT).
  void Reset(Option_t* option = "") override { TH1::Reset(option); }

 protected:
  Double_t RetrieveBinContent(Int_t bin) const override { return At(bin); }
  void UpdateBinContent(Int_t bin, Double_t content) override { AddAt(Float_t(content), bin); }
  void ResetContents() override { TArrayF::Reset(); }
};

#endif
