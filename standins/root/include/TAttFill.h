// TAttFill: fill colour and style.
#ifndef ROOT_TAttFill
#define ROOT_TAttFill

#include "Rtypes.h"

// Holds a fill colour and style for classes such as TH1 to inherit, behind virtual getters and
// setters.
class TAttFill {
 public:
  TAttFill() = default;
  // Both values are stored unchecked; the default constructor leaves colour 1 and style 0.
  TAttFill(Color_t fcolor, Style_t fstyle) : fFillColor(fcolor), fFillStyle(fstyle) {}
  virtual ~TAttFill() = default;

  virtual Color_t GetFillColor() const { return fFillColor; }
  virtual Style_t GetFillStyle() const { return fFillStyle; }
  virtual void SetFillColor(Color_t fcolor) { fFillColor = fcolor; }
  virtual void SetFillStyle(Style_t fstyle) { fFillStyle = fstyle; }
  // Copies these attributes onto other.
  void Copy(TAttFill& other) const { other = *this; }

 protected:
  Color_t fFillColor = 1;
  Style_t fFillStyle = 0;
};

#endif
