// TAttLine: line colour, style and width.
#ifndef ROOT_TAttLine
#define ROOT_TAttLine

#include "Rtypes.h"

// Holds line colour, style and width for classes such as TH1 to inherit, behind virtual getters
// and setters that store values unchecked.
class TAttLine {
 public:
  TAttLine() = default;
  TAttLine(Color_t lcolor, Style_t lstyle, Width_t lwidth)
      : fLineColor(lcolor), fLineStyle(lstyle), fLineWidth(lwidth) {}
  virtual ~TAttLine() = default;

  virtual Color_t GetLineColor() const { return fLineColor; }
  virtual Style_t GetLineStyle() const { return fLineStyle; }
  virtual Width_t GetLineWidth() const { return fLineWidth; }
  virtual void SetLineColor(Color_t lcolor) { fLineColor = lcolor; }
  virtual void SetLineStyle(Style_t lstyle) { fLineStyle = lstyle; }
  virtual void SetLineWidth(Width_t lwidth) { fLineWidth = lwidth; }
  // Does nothing here; being virtual, it can be overridden by a subclass.
  virtual void SetLineAttributes() {}
  // Copies these attributes onto other.
  void Copy(TAttLine& other) const { other = *this; }

 protected:
  // A default-constructed line has 1 for all three attributes.
  Color_t fLineColor = 1;
  Style_t fLineStyle = 1;
  Width_t fLineWidth = 1;
};

#endif
