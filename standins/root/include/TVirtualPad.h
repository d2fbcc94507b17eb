// TVirtualPad: the interface of a pad, and gPad, the current pad.
#ifndef ROOT_TVirtualPad
#define ROOT_TVirtualPad

#include "TAttFill.h"
#include "TAttLine.h"
#include "TAttPad.h"
#include "TObject.h"

class TCanvas;
class TList;

class TVirtualPad : public TObject, public TAttLine, public TAttFill, public TAttPad {
 public:
  // Makes the pad (or its sub-pad number subpadnumber) current; returns it, null when there is no such sub-pad.
  virtual TVirtualPad* cd(Int_t subpadnumber = 0) = 0;
  // Removes every primitive (without deleting any).
  virtual void Clear(Option_t* option = "") = 0;
  // The objects drawn in the pad, in draw order, with their options.
  virtual TList* GetListOfPrimitives() const = 0;
  // Sets or clears the modified mark; setting it on an unmarked pad emits Modified().
  virtual void Modified(Bool_t flag = 1) = 0;
  virtual Bool_t IsModified() const = 0;
  // Repaints the pad when it is modified.
  virtual void Update() = 0;
  // The canvas the pad belongs to.
  virtual TCanvas* GetCanvas() const = 0;

 protected:
  TVirtualPad() = default;
};

// The current pad; null until a canvas is made or a pad is cd()'ed.
extern TVirtualPad* gPad;

#endif
