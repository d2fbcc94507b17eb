#include "TObject.h"

#include <stdexcept>
#include <string>

#include "TList.h"
#include "TROOT.h"
#include "TVirtualPad.h"

TObject::TObject(const TObject& other) : fUniqueID(other.fUniqueID), fBits(other.fBits & ~(kMustCleanup | kCanDelete)) {}

TObject& TObject::operator=(const TObject& other) {
  // Whether this object is referenced from a pad is a fact about this object, not about other.
  fUniqueID = other.fUniqueID;
  fBits = (other.fBits & ~(kMustCleanup | kCanDelete)) | (fBits & (kMustCleanup | kCanDelete));
  return *this;
}

TObject::~TObject() {
  // Only objects that were drawn or put in a legend can be referenced from elsewhere, so only
  // they pay for the walk over the canvases.
  if (TestBit(kMustCleanup)) gROOT->RecursiveRemove(this);
}

const char* TObject::GetName() const { return ClassName(); }

const char* TObject::GetTitle() const { return ""; }

const char* TObject::ClassName() const { return "TObject"; }

void TObject::Draw(Option_t* option) { AppendPad(option); }

Option_t* TObject::GetDrawOption() const {
  if (!gPad) return "";
  for (TObjLink* link = gPad->GetListOfPrimitives()->FirstLink(); link; link = link->Next()) {
    if (link->GetObject() == this) return link->GetOption();
  }
  return "";
}

void TObject::RecursiveRemove(TObject*) {}

void TObject::SaveAs(const char* filename, Option_t*) const {
  throw std::runtime_error(std::string("SaveAs: format not supported: ") + (filename ? filename : ""));
}

void TObject::AppendPad(Option_t* option) {
  if (!gPad) gROOT->MakeDefCanvas();
  SetBit(kMustCleanup);
  gPad->GetListOfPrimitives()->Add(this, option);
  gPad->Modified(kTRUE);
}
