#include "TLegendEntry.h"

TLegendEntry::TLegendEntry(const TObject* obj, const char* label, Option_t* option)
    // Text attributes 0 mean "take the legend's".
    : TAttText(0, 0, 0, 0, 0),
      TAttFill(0, 0),
      fObject(const_cast<TObject*>(obj)),
      fLabel(label ? label : (obj ? obj->GetTitle() : "")),
      fOption(option) {
  // The entry carries copies of the object's attributes so that it can still be drawn
  // when the object itself cannot be found.
  if (auto line = dynamic_cast<const TAttLine*>(obj)) line->Copy(*this);
  if (auto fill = dynamic_cast<const TAttFill*>(obj)) fill->Copy(*this);
  if (auto marker = dynamic_cast<const TAttMarker*>(obj)) marker->Copy(*this);
}
