// TAttMarker: marker colour, style and size.
#ifndef ROOT_TAttMarker
#define ROOT_TAttMarker

#include "Rtypes.h"

// Holds marker colour, style and size for classes such as TH1 to inherit, behind virtual getters
// and setters that store values unchecked.
class TAttMarker {
 public:
  TAttMarker() = default;
  TAttMarker(Color_t color, Style_t style, Size_t msize)
      : fMarkerColor(color), fMarkerStyle(style), fMarkerSize(msize) {}
  virtual ~TAttMarker() = default;

  virtual Color_t GetMarkerColor() const { return fMarkerColor; }
  virtual Style_t GetMarkerStyle() const { return fMarkerStyle; }
  virtual Size_t GetMarkerSize() const { return fMarkerSize; }
  // The default arguments of the three setters equal the initial field values, so a call without
  // arguments restores 1.
  virtual void SetMarkerColor(Color_t mcolor = 1) { fMarkerColor = mcolor; }
  virtual void SetMarkerStyle(Style_t mstyle = 1) { fMarkerStyle = mstyle; }
  virtual void SetMarkerSize(Size_t msize = 1) { fMarkerSize = msize; }
  // Copies these attributes onto other.
  void Copy(TAttMarker& other) const { other = *this; }

 protected:
  Color_t fMarkerColor = 1;
  Style_t fMarkerStyle = 1;
  Size_t fMarkerSize = 1;
};

#endif
