// TLegendEntry: one row of a legend: the object it describes, a label and a draw option.
#ifndef ROOT_TLegendEntry
#define ROOT_TLegendEntry

#include "TAttFill.h"
#include "TAttLine.h"
#include "TAttMarker.h"
#include "TAttText.h"
#include "TObject.h"
#include "TString.h"

class TLegendEntry : public TObject, public TAttText, public TAttLine, public TAttFill, public TAttMarker {
 public:
  // The entry takes obj's line, fill and marker attributes; a null label takes obj's title.
  TLegendEntry(const TObject* obj = nullptr, const char* label = nullptr, Option_t* option = "lpf");

  const char* ClassName() const override { return "TLegendEntry"; }
  virtual const char* GetLabel() const { return fLabel.Data(); }
  virtual TObject* GetObject() const { return fObject; }
  Option_t* GetOption() const { return fOption.Data(); }
  virtual void SetLabel(const char* label = "") { fLabel = label; }
  virtual void SetObject(TObject* obj) { fObject = obj; }
  virtual void SetOption(Option_t* option = "lpf") { fOption = option; }

 private:
  TObject* fObject = nullptr;
  TString fLabel;
  TString fOption;
};

#endif
