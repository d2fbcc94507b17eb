/*
 * Keeps a doubly linked list of object pointers, each link carrying its own draw option. Links are
 * created and freed here, while the objects they point to are not deleted by this code. Searches
 * by pointer go through FindLink, and each removal ends in Unlink, which keeps fFirst, fLast and
 * fSize in step.
 */
#include "TList.h"

#include <cstring>

TList::~TList() { Clear(); }

void TList::AddLast(TObject* obj, Option_t* opt) {
  if (!obj) return;
  TObjLink* link = new TObjLink(obj, opt);
  link->fPrev = fLast;
  if (fLast) fLast->fNext = link;
  else fFirst = link;
  fLast = link;
  ++fSize;
}

void TList::AddFirst(TObject* obj, Option_t* opt) {
  if (!obj) return;
  TObjLink* link = new TObjLink(obj, opt);
  link->fNext = fFirst;
  if (fFirst) fFirst->fPrev = link;
  else fLast = link;
  fFirst = link;
  ++fSize;
}

// The link is freed here, so callers must not touch it afterwards. Removing the sole link leaves
// both ends null.
void TList::Unlink(TObjLink* link) {
  if (link->fPrev) link->fPrev->fNext = link->fNext;
  else fFirst = link->fNext;
  if (link->fNext) link->fNext->fPrev = link->fPrev;
  else fLast = link->fPrev;
  delete link;
  --fSize;
}

TObject* TList::Remove(TObject* obj) {
  TObjLink* link = FindLink(obj);
  if (!link) return nullptr;
  Unlink(link);
  return obj;
}

void TList::Clear(Option_t*) {
  while (fFirst) Unlink(fFirst);
}

// Drops each link to obj first, duplicates included, so that the second pass does not call into
// the object that is going away. The remaining objects are then told, since they may hold lists of
// their own, as pads do.
void TList::RecursiveRemove(TObject* obj) {
  while (TObjLink* link = FindLink(obj)) Unlink(link);
  for (TObjLink* link = fFirst; link; link = link->Next()) link->GetObject()->RecursiveRemove(obj);
}

TObject* TList::At(Int_t idx) const {
  if (idx < 0) return nullptr;
  TObjLink* link = fFirst;
  for (Int_t i = 0; link && i < idx; ++i) link = link->Next();
  return link ? link->GetObject() : nullptr;
}

TObject* TList::FindObject(const TObject* obj) const {
  TObjLink* link = FindLink(obj);
  return link ? link->GetObject() : nullptr;
}

TObject* TList::FindObject(const char* name) const {
  if (!name) return nullptr;
  for (TObjLink* link = fFirst; link; link = link->Next()) {
    if (std::strcmp(link->GetObject()->GetName(), name) == 0) return link->GetObject();
  }
  return nullptr;
}

Int_t TList::IndexOf(const TObject* obj) const {
  Int_t idx = 0;
  for (TObjLink* link = fFirst; link; link = link->Next(), ++idx) {
    if (link->GetObject() == obj) return idx;
  }
  return -1;
}

TObjLink* TList::FindLink(const TObject* obj) const {
  for (TObjLink* link = fFirst; link; link = link->Next()) {
    if (link->GetObject() == obj) return link;
  }
  return nullptr;
}
