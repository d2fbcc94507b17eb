// TObject: the common base of everything that can sit in a pad or a list.
#ifndef ROOT_TObject
#define ROOT_TObject

#include "Rtypes.h"

class TObject {
 public:
  // Status bits, with ROOT's values.
  enum EStatusBits : UInt_t {
    kCanDelete = BIT(0),     // the pad that holds the object may delete it
    kMustCleanup = BIT(3),   // the object is referenced from a pad or legend
    kCannotPick = BIT(6),
    kNoContextMenu = BIT(8),
    kInvalidObject = BIT(13)
  };

  TObject() = default;
  // Copies keep the user bits, not the bookkeeping bits of the original's pads.
  TObject(const TObject& other);
  TObject& operator=(const TObject& other);
  // Removes the object from every pad and legend that still refers to it.
  virtual ~TObject();

  // The object's name; a plain TObject is named after its class.
  virtual const char* GetName() const;
  // The object's title; "" for a plain TObject.
  virtual const char* GetTitle() const;
  // The class name, e.g. "TH1F".
  virtual const char* ClassName() const;

  // Appends the object to the current pad (gPad) with this option and marks the pad modified.
  // Without a current pad a default canvas "c1" is made first, as ROOT does.
  virtual void Draw(Option_t* option = "");
  // The option under which the object sits in the current pad; "" when it is not there.
  virtual Option_t* GetDrawOption() const;
  // Forgets every reference to obj held by this object (pads and legends override it).
  virtual void RecursiveRemove(TObject* obj);
  // Writes the object to a file; TObject itself supports no format and throws std::runtime_error.
  virtual void SaveAs(const char* filename = "", Option_t* option = "") const;

  Bool_t TestBit(UInt_t f) const { return (fBits & f) != 0; }
  Int_t TestBits(UInt_t f) const { return Int_t(fBits & f); }
  void SetBit(UInt_t f) { fBits |= f; }
  void SetBit(UInt_t f, Bool_t set) { set ? SetBit(f) : ResetBit(f); }
  void ResetBit(UInt_t f) { fBits &= ~f; }
  void InvertBit(UInt_t f) { fBits ^= f; }
  UInt_t GetUniqueID() const { return fUniqueID; }
  void SetUniqueID(UInt_t uid) { fUniqueID = uid; }
  // Stand-in extra: the raw status word, as streamed.
  UInt_t GetBits() const { return fBits; }

 protected:
  // Adds the object to the current pad's primitives with this option (ROOT's TObject::AppendPad).
  void AppendPad(Option_t* option = "");

 private:
  UInt_t fUniqueID = 0;
  UInt_t fBits = 0;
};

#endif
