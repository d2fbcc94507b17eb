// TROOT: the process-wide registry of canvases and histograms, and the batch flag.
#ifndef ROOT_TROOT
#define ROOT_TROOT

#include "TList.h"

class TCanvas;

class TROOT {
 public:
  TROOT(const TROOT&) = delete;
  TROOT& operator=(const TROOT&) = delete;

  void SetBatch(Bool_t batch = kTRUE) { fBatch = batch; }
  Bool_t IsBatch() const { return fBatch; }
  // Every live canvas, in creation order (names may repeat).
  TList* GetListOfCanvases() { return &fCanvases; }
  // Every live histogram, in creation order (names may repeat).
  TList* GetList() { return &fObjects; }
  // Objects (legends) that hold references outside any pad and must hear of deletions.
  TList* GetListOfCleanups() { return &fCleanups; }
  // The first registered canvas or histogram of that name, null when none.
  TObject* FindObject(const char* name) const;
  // Makes ROOT's default canvas "c1" and returns it.
  TCanvas* MakeDefCanvas();
  // Lets every canvas and every cleanup object forget obj.
  void RecursiveRemove(TObject* obj);

 private:
  friend TROOT* ROOT_GetROOT();
  TROOT() = default;

  Bool_t fBatch = kFALSE;
  TList fCanvases;
  TList fObjects;
  TList fCleanups;
};

// The one TROOT of the process. It is made on first use and never destroyed, so that every
// registered object stays reachable until the process ends.
TROOT* ROOT_GetROOT();

namespace ROOT {
inline TROOT* GetROOT() { return ROOT_GetROOT(); }
}  // namespace ROOT

#define gROOT (ROOT::GetROOT())

#endif
