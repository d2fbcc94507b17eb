#include "TROOT.h"

#include "TCanvas.h"

TROOT* ROOT_GetROOT() {
  // Deliberately never deleted: the registered canvases and histograms must stay reachable
  // after static destruction, when the leak checker looks at them.
  static TROOT* const instance = new TROOT();
  return instance;
}

TObject* TROOT::FindObject(const char* name) const {
  if (TObject* canvas = fCanvases.FindObject(name)) return canvas;
  return fObjects.FindObject(name);
}

TCanvas* TROOT::MakeDefCanvas() { return new TCanvas("c1", "c1", 700, 500); }

void TROOT::RecursiveRemove(TObject* obj) {
  fCanvases.RecursiveRemove(obj);
  fCleanups.RecursiveRemove(obj);
}
