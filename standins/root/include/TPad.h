// TPad: a drawing area holding a list of primitives.
#ifndef ROOT_TPad
#define ROOT_TPad

#include "TString.h"
#include "TVirtualPad.h"

class TPad : public TVirtualPad {
 public:
  // A pad placed at [xlow, xup] x [ylow, yup] of its parent, in normalised coordinates.
  TPad(const char* name, const char* title, Double_t xlow, Double_t ylow, Double_t xup, Double_t yup,
       Color_t color = -1, Short_t bordersize = -1, Short_t bordermode = -2);
  TPad(const TPad&) = delete;
  TPad& operator=(const TPad&) = delete;
  // Stops being the current pad.
  ~TPad() override;

  const char* GetName() const override { return fName.Data(); }
  const char* GetTitle() const override { return fTitle.Data(); }
  const char* ClassName() const override { return "TPad"; }
  virtual void SetName(const char* name) { fName = name; }
  virtual void SetTitle(const char* title = "") { fTitle = title; }

  TVirtualPad* cd(Int_t subpadnumber = 0) override;
  void Clear(Option_t* option = "") override;
  TList* GetListOfPrimitives() const override { return fPrimitives; }
  void Modified(Bool_t flag = 1) override;
  Bool_t IsModified() const override { return fModified; }
  void Update() override;
  TCanvas* GetCanvas() const override { return fCanvas; }
  void RecursiveRemove(TObject* obj) override;
  // Draws the pad as a sub-pad of the current pad; a pad is never drawn into itself.
  void Draw(Option_t* option = "") override;
  // Writes the pad as JSON for JSROOT when filename ends in ".json"; any other name throws
  // std::runtime_error("... format not supported ..."); I/O failures throw std::runtime_error.
  void SaveAs(const char* filename = "", Option_t* option = "") const override;

  Int_t GetNumber() const { return fNumber; }
  void SetNumber(Int_t number) { fNumber = number; }
  Double_t GetAbsXlowNDC() const { return fXlowNDC; }
  Double_t GetAbsYlowNDC() const { return fYlowNDC; }
  Double_t GetAbsWNDC() const { return fWNDC; }
  Double_t GetAbsHNDC() const { return fHNDC; }

  Int_t GetLogx() const { return fLogx; }
  Int_t GetLogy() const { return fLogy; }
  Int_t GetLogz() const { return fLogz; }
  virtual void SetLogx(Int_t value = 1) { fLogx = value; Modified(); }
  virtual void SetLogy(Int_t value = 1) { fLogy = value; Modified(); }
  virtual void SetLogz(Int_t value = 1) { fLogz = value; Modified(); }
  Bool_t GetGridx() const { return fGridx; }
  Bool_t GetGridy() const { return fGridy; }
  virtual void SetGridx(Int_t value = 1) { fGridx = value != 0; Modified(); }
  virtual void SetGridy(Int_t value = 1) { fGridy = value != 0; Modified(); }
  virtual void SetGrid(Int_t valuex = 1, Int_t valuey = 1) { SetGridx(valuex); SetGridy(valuey); }
  Int_t GetTickx() const { return fTickx; }
  Int_t GetTicky() const { return fTicky; }
  virtual void SetTickx(Int_t value = 1) { fTickx = value; Modified(); }
  virtual void SetTicky(Int_t value = 1) { fTicky = value; Modified(); }
  virtual void SetTicks(Int_t valuex = 1, Int_t valuey = 1) { SetTickx(valuex); SetTicky(valuey); }

  // Stand-in extras for tests: how often Modified() was emitted, how often the pad was repainted,
  // and the process-wide repaint serial of the last repaint (0 = never repainted).
  Long64_t GetModifiedSignalCount() const { return fModifiedSignals; }
  Long64_t GetUpdateCount() const { return fUpdates; }
  ULong64_t GetLastUpdateSerial() const { return fLastUpdateSerial; }

 protected:
  // The top pad of a canvas.
  TPad(const char* name, const char* title);

  TString fName;
  TString fTitle;
  TCanvas* fCanvas = nullptr;

 private:
  TList* fPrimitives;
  Int_t fNumber = 0;
  Double_t fXlowNDC = 0;
  Double_t fYlowNDC = 0;
  Double_t fWNDC = 1;
  Double_t fHNDC = 1;
  Int_t fLogx = 0;
  Int_t fLogy = 0;
  Int_t fLogz = 0;
  Bool_t fGridx = kFALSE;
  Bool_t fGridy = kFALSE;
  Int_t fTickx = 0;
  Int_t fTicky = 0;
  Bool_t fModified = kTRUE;
  Long64_t fModifiedSignals = 0;
  Long64_t fUpdates = 0;
  ULong64_t fLastUpdateSerial = 0;
};

#endif
