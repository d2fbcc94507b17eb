// TCanvas: the top-level pad, with a window size.
#ifndef ROOT_TCanvas
#define ROOT_TCanvas

#include "TPad.h"

class TCanvas : public TPad {
 public:
  // A canvas of ww x wh pixels; registers it in gROOT's list of canvases and makes it current.
  // An earlier canvas of the same name is left untouched.
  TCanvas(const char* name, const char* title, Int_t ww, Int_t wh);
  // A canvas of ROOT's default size 700 x 500 (the form is not used).
  TCanvas(const char* name, const char* title = "", Int_t form = 1);
  // Unregisters the canvas from gROOT's list.
  ~TCanvas() override;

  const char* ClassName() const override { return "TCanvas"; }
  // A canvas is a top-level window: drawing it only marks it for repainting.
  void Draw(Option_t* option = "") override;

  UInt_t GetWindowWidth() const { return fWindowWidth; }
  UInt_t GetWindowHeight() const { return fWindowHeight; }
  // The drawing area inside the window frame (ROOT subtracts the frame: 4 and 28 pixels).
  UInt_t GetWw() const { return fCw; }
  UInt_t GetWh() const { return fCh; }
  // Resizes the window (and the drawing area with it).
  void SetWindowSize(UInt_t ww, UInt_t wh);

 private:
  UInt_t fWindowWidth = 0;
  UInt_t fWindowHeight = 0;
  UInt_t fCw = 0;
  UInt_t fCh = 0;
};

#endif
