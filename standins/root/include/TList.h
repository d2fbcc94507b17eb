// TList: a doubly linked list of (object, option) links. It never owns its objects.
#ifndef ROOT_TList
#define ROOT_TList

#include <string>

#include "TObject.h"

class TList;

// One link of a TList: the object and the option it was added with.
class TObjLink {
 public:
  TObjLink(TObject* obj, Option_t* option) : fObject(obj), fOption(option ? option : "") {}

  TObjLink* Next() { return fNext; }
  TObjLink* Prev() { return fPrev; }
  TObject* GetObject() const { return fObject; }
  Option_t* GetOption() const { return fOption.c_str(); }
  void SetOption(Option_t* option) { fOption = option ? option : ""; }

 private:
  friend class TList;
  TObject* fObject;
  std::string fOption;
  TObjLink* fNext = nullptr;
  TObjLink* fPrev = nullptr;
};

class TList : public TObject {
 public:
  TList() = default;
  TList(const TList&) = delete;
  TList& operator=(const TList&) = delete;
  // Frees the links, never the objects.
  ~TList() override;

  const char* GetName() const override { return "TList"; }
  const char* ClassName() const override { return "TList"; }

  // Appends obj (null is ignored, as in ROOT).
  virtual void Add(TObject* obj) { AddLast(obj); }
  // Appends obj with an option (null obj is ignored).
  virtual void Add(TObject* obj, Option_t* opt) { AddLast(obj, opt); }
  virtual void AddLast(TObject* obj, Option_t* opt = "");
  virtual void AddFirst(TObject* obj, Option_t* opt = "");
  // Unlinks the first link holding obj; returns obj, or null when it was not there.
  virtual TObject* Remove(TObject* obj);
  // Unlinks every link (the objects stay alive).
  virtual void Clear(Option_t* option = "");
  // Unlinks every link holding obj, then lets the remaining objects forget it too.
  void RecursiveRemove(TObject* obj) override;

  Int_t GetSize() const { return fSize; }
  Bool_t IsEmpty() const { return fSize == 0; }
  // The object at index idx, null when out of range.
  TObject* At(Int_t idx) const;
  TObject* First() const { return fFirst ? fFirst->GetObject() : nullptr; }
  TObject* Last() const { return fLast ? fLast->GetObject() : nullptr; }
  // obj itself when it is in the list, null otherwise.
  TObject* FindObject(const TObject* obj) const;
  // The first object with this name, null when none.
  TObject* FindObject(const char* name) const;
  // Index of the first link holding obj, -1 when absent.
  Int_t IndexOf(const TObject* obj) const;
  TObjLink* FirstLink() const { return fFirst; }
  TObjLink* LastLink() const { return fLast; }

 private:
  TObjLink* FindLink(const TObject* obj) const;
  void Unlink(TObjLink* link);

  TObjLink* fFirst = nullptr;
  TObjLink* fLast = nullptr;
  Int_t fSize = 0;
};

// Iterates a TList: `TIter next(list); while (TObject* obj = next()) ...`.
class TIter {
 public:
  explicit TIter(const TList* list) : fNext(list ? list->FirstLink() : nullptr) {}
  // The next object, null at the end.
  TObject* operator()() {
    fCurrent = fNext;
    if (!fCurrent) return nullptr;
    fNext = fCurrent->Next();
    return fCurrent->GetObject();
  }
  TObject* Next() { return (*this)(); }
  // The option of the object last returned, "" before the first.
  Option_t* GetOption() const { return fCurrent ? fCurrent->GetOption() : ""; }

 private:
  TObjLink* fNext;
  TObjLink* fCurrent = nullptr;
};

#endif
