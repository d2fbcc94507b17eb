#include "TCanvas.h"

#include "TROOT.h"

namespace {

// ROOT's window frame takes 4 pixels of the width and 28 of the height from the drawing area.
constexpr UInt_t kFrameWidth = 4;
constexpr UInt_t kFrameHeight = 28;

UInt_t InnerSize(Int_t outer, UInt_t frame) { return outer > Int_t(frame) ? UInt_t(outer) - frame : 1u; }

}  // namespace

TCanvas::TCanvas(const char* name, const char* title, Int_t ww, Int_t wh) : TPad(name, title) {
  fCanvas = this;
  SetWindowSize(UInt_t(ww > 0 ? ww : 1), UInt_t(wh > 0 ? wh : 1));
  // Several canvases may share a name (two reducers in one process): the list keeps them all.
  gROOT->GetListOfCanvases()->Add(this);
  cd();
}

TCanvas::TCanvas(const char* name, const char* title, Int_t) : TCanvas(name, title, 700, 500) {}

TCanvas::~TCanvas() { gROOT->GetListOfCanvases()->Remove(this); }

void TCanvas::Draw(Option_t*) { Modified(); }

void TCanvas::SetWindowSize(UInt_t ww, UInt_t wh) {
  fWindowWidth = ww;
  fWindowHeight = wh;
  fCw = InnerSize(Int_t(ww), kFrameWidth);
  fCh = InnerSize(Int_t(wh), kFrameHeight);
}
