#include "core/plots/TH2QXT.hh"

#include <algorithm>
#include <vector>

#include "TH2.h"

namespace ZOLT {

namespace {
// One bin per plane and per bar of the detector.
const int kPlanes = 48;
const int kBars = 60;

// Like ROOT's own lists, this keeps every detector histogram reachable until the
// process ends: the modules that make them never delete them.
std::vector<TH2QXT*>& live_detector_histograms() {
  static std::vector<TH2QXT*>* live = new std::vector<TH2QXT*>();
  return *live;
}
}  // namespace

// ROOT keeps histograms in its own registry and the canvases that draw them
// may outlive this wrapper, so the histogram is deliberately never deleted.
TH2QXT::TH2QXT(const char* name, const char* title)
    : _histogram(new TH2F(name, title, kPlanes, 0., kPlanes, kBars, 0., kBars)) {
  _histogram->GetXaxis()->SetTitle("Plane ID");
  _histogram->GetYaxis()->SetTitle("Bar ID");
  live_detector_histograms().push_back(this);
}

TH2QXT::~TH2QXT() {
  std::vector<TH2QXT*>& live = live_detector_histograms();
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

void TH2QXT::Fill(int plane, int bar) { _histogram->Fill(plane, bar); }

const char* TH2QXT::GetName() const { return _histogram->GetName(); }

}  // namespace ZOLT
