// TNamed: a TObject with a name and a title.
#ifndef ROOT_TNamed
#define ROOT_TNamed

#include "TObject.h"
#include "TString.h"

// Stores the two strings behind TObject's virtual GetName and GetTitle, so code holding only a
// TObject pointer gets them; a null pointer passed in becomes an empty string through TString's
// constructor.
class TNamed : public TObject {
 public:
  TNamed() = default;
  TNamed(const char* name, const char* title) : fName(name), fTitle(title) {}
  TNamed(const TString& name, const TString& title) : fName(name), fTitle(title) {}

  const char* GetName() const override { return fName.Data(); }
  const char* GetTitle() const override { return fTitle.Data(); }
  const char* ClassName() const override { return "TNamed"; }
  virtual void SetName(const char* name) { fName = name; }
  virtual void SetTitle(const char* title = "") { fTitle = title; }
  // Calls the virtual setters, so subclass overrides of either take effect.
  virtual void SetNameTitle(const char* name, const char* title) { SetName(name); SetTitle(title); }

 protected:
  TString fName;
  TString fTitle;
};

#endif
