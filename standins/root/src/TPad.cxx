#include "TPad.h"

#include "TBufferJSON.h"
#include "TList.h"

namespace {

// Process-wide repaint counter, so that tests can tell the order in which pads were repainted.
ULong64_t gLastRepaintSerial = 0;

}  // namespace

TPad::TPad(const char* name, const char* title) : fName(name), fTitle(title), fPrimitives(new TList) {
  fFillColor = 0;
  fFillStyle = 1001;
}

TPad::TPad(const char* name, const char* title, Double_t xlow, Double_t ylow, Double_t xup, Double_t yup,
           Color_t color, Short_t, Short_t)
    : TPad(name, title) {
  fXlowNDC = xlow;
  fYlowNDC = ylow;
  fWNDC = xup - xlow;
  fHNDC = yup - ylow;
  if (color >= 0) fFillColor = color;
  // A sub-pad belongs to the canvas that is current when it is made, as in ROOT.
  if (gPad) fCanvas = gPad->GetCanvas();
}

TPad::~TPad() {
  if (gPad == this) gPad = nullptr;
  delete fPrimitives;
}

TVirtualPad* TPad::cd(Int_t subpadnumber) {
  if (subpadnumber == 0) {
    gPad = this;
    return this;
  }
  for (TObjLink* link = fPrimitives->FirstLink(); link; link = link->Next()) {
    TPad* sub = dynamic_cast<TPad*>(link->GetObject());
    if (sub && sub->GetNumber() == subpadnumber) return sub->cd();
  }
  return nullptr;
}

void TPad::Clear(Option_t*) {
  fPrimitives->Clear();
  Modified();
}

void TPad::Modified(Bool_t flag) {
  if (flag && !fModified) ++fModifiedSignals;
  fModified = flag;
}

void TPad::Update() {
  if (!fModified) return;
  fModified = kFALSE;
  ++fUpdates;
  fLastUpdateSerial = ++gLastRepaintSerial;
}

void TPad::RecursiveRemove(TObject* obj) { fPrimitives->RecursiveRemove(obj); }

void TPad::Draw(Option_t* option) {
  // A pad inside its own primitives would make every walk over the pads endless.
  if (gPad == this) return;
  AppendPad(option);
}

void TPad::SaveAs(const char* filename, Option_t* option) const {
  // The format follows the file name, as in ROOT; JSON for JSROOT is the only one here.
  if (TString(filename).EndsWith(".json")) TBufferJSON::ExportToFile(filename, this, option);
  else TObject::SaveAs(filename, option);
}
