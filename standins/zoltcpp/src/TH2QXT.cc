#include "core/plots/TH2QXT.hh"

#include "TH2.h"

namespace ZOLT {

namespace {
// One bin per plane and per bar of the detector.
const int kPlanes = 48;
const int kBars = 60;
}  // namespace

// ROOT keeps histograms in its own registry and the canvases that draw them
// may outlive this wrapper, so the histogram is deliberately never deleted.
TH2QXT::TH2QXT(const char* name, const char* title)
    : _histogram(new TH2F(name, title, kPlanes, 0., kPlanes, kBars, 0., kBars)) {
  _histogram->GetXaxis()->SetTitle("Plane ID");
  _histogram->GetYaxis()->SetTitle("Bar ID");
}

TH2QXT::~TH2QXT() {}

void TH2QXT::Fill(int plane, int bar) { _histogram->Fill(plane, bar); }

const char* TH2QXT::GetName() const { return _histogram->GetName(); }

}  // namespace ZOLT
