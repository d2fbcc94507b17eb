// TAttText: text alignment, angle, colour, font and size.
#ifndef ROOT_TAttText
#define ROOT_TAttText

#include "Rtypes.h"

// Holds the alignment, angle, colour, font and size of text for a subclass to inherit, behind
// virtual getters and setters that store values unchecked.
class TAttText {
 public:
  TAttText() = default;
  TAttText(Int_t align, Float_t angle, Color_t color, Style_t font, Float_t tsize)
      : fTextAngle(angle), fTextSize(tsize), fTextAlign(Short_t(align)), fTextColor(color), fTextFont(font) {}
  virtual ~TAttText() = default;

  virtual Short_t GetTextAlign() const { return fTextAlign; }
  virtual Float_t GetTextAngle() const { return fTextAngle; }
  virtual Color_t GetTextColor() const { return fTextColor; }
  virtual Font_t GetTextFont() const { return fTextFont; }
  virtual Float_t GetTextSize() const { return fTextSize; }
  virtual void SetTextAlign(Short_t align = 11) { fTextAlign = align; }
  virtual void SetTextAngle(Float_t tangle = 0) { fTextAngle = tangle; }
  virtual void SetTextColor(Color_t tcolor = 1) { fTextColor = tcolor; }
  // A fresh object has font 42, while SetTextFont() without an argument stores 62; likewise
  // SetTextSize() stores 1, not the initial 0.05.
  virtual void SetTextFont(Font_t tfont = 62) { fTextFont = tfont; }
  virtual void SetTextSize(Float_t tsize = 1) { fTextSize = tsize; }
  // Copies these attributes onto other.
  void Copy(TAttText& other) const { other = *this; }

 protected:
  Float_t fTextAngle = 0;
  Float_t fTextSize = 0.05f;
  Short_t fTextAlign = 11;
  Color_t fTextColor = 1;
  Font_t fTextFont = 42;
};

#endif
