/*
 * Holds a legend's box and its list of entries, which pair a label with an object the legend does
 * not own. The header is not a separate field but a first entry whose option contains 'h'. The
 * legend registers itself for cleanups so that RecursiveRemove can drop pointers to objects being
 * deleted.
 */
#include "TLegend.h"

#include <cstring>

#include "TROOT.h"

TLegend::TLegend(Double_t x1, Double_t y1, Double_t x2, Double_t y2, const char* header, Option_t* option)
    : TAttLine(1, 1, 1),
      TAttFill(0, 1001),
      TAttText(12, 0, 1, 42, 0),
      fOption(option),
      fX1(x1),
      fY1(y1),
      fX2(x2),
      fY2(y2),
      fX1NDC(x1),
      fY1NDC(y1),
      fX2NDC(x2),
      fY2NDC(y2),
      fPrimitives(new TList) {
  // Entries point at objects that may be deleted while the legend is in no pad.
  gROOT->GetListOfCleanups()->Add(this);
  SetHeader(header);
}

TLegend::~TLegend() {
  gROOT->GetListOfCleanups()->Remove(this);
  // Only the entries belong to the legend; the objects they describe are left alone.
  for (TObjLink* link = fPrimitives->FirstLink(); link; link = link->Next()) delete link->GetObject();
  delete fPrimitives;
}

TLegendEntry* TLegend::AddEntry(const TObject* obj, const char* label, Option_t* option) {
  if (obj && (!label || !*label)) label = obj->GetTitle();
  TLegendEntry* entry = new TLegendEntry(obj, label, option);
  // Marks obj so that its deletion reaches this legend.
  if (obj) const_cast<TObject*>(obj)->SetBit(kMustCleanup);
  fPrimitives->Add(entry);
  return entry;
}

const char* TLegend::GetHeader() const {
  TLegendEntry* first = static_cast<TLegendEntry*>(fPrimitives->First());
  if (first && std::strchr(first->GetOption(), 'h')) return first->GetLabel();
  return nullptr;
}

void TLegend::SetHeader(const char* header) {
  TLegendEntry* first = static_cast<TLegendEntry*>(fPrimitives->First());
  const bool hasHeader = first && std::strchr(first->GetOption(), 'h');
  if (!header || !*header) {
    // Clearing the header unlinks its entry and frees it, as the legend owns its entries.
    if (hasHeader) delete fPrimitives->Remove(first);
    return;
  }
  if (hasHeader) first->SetLabel(header);
  else fPrimitives->AddFirst(new TLegendEntry(nullptr, header, "h"));
}

void TLegend::RecursiveRemove(TObject* obj) {
  for (TObjLink* link = fPrimitives->FirstLink(); link; link = link->Next()) {
    TLegendEntry* entry = static_cast<TLegendEntry*>(link->GetObject());
    // The row stays, with its label and the attributes copied when the entry was made; only the
    // pointer goes.
    if (entry->GetObject() == obj) entry->SetObject(nullptr);
  }
}
