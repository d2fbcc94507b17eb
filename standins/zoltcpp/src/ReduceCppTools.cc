/*
 * Draws ROOT objects onto a canvas and packs the canvas with a name and a description into a new
 * wrapper. The single-histogram calls pass through to the multi-object one, which does the
 * drawing, so a change there reaches both of them. The caller gets the wrapper as a raw pointer
 * made with new.
 */
#include "core/plots/ReduceCppTools.hh"

#include <utility>

#include "TCanvas.h"
#include "TH1.h"
#include "TH2.h"
#include "TObject.h"
#include "core/plots/TH2QXT.hh"

namespace ZOLT {

namespace {

CanvasWrapper* wrap(TCanvas* canv, std::string name, std::string description) {
  CanvasWrapper* wrapper = new CanvasWrapper();
  wrapper->SetCanvas(canv);
  wrapper->SetIdentifier(std::move(name));
  wrapper->SetDescription(std::move(description));
  return wrapper;
}

}  // namespace

CanvasWrapper* ReduceCppTools::get_canvas_wrapper(TCanvas* canv, TH1* hist, std::string name,
                                                  std::string description,
                                                  const char* options) {
  return get_canvas_multi_wrapper(canv, std::vector<TObject*>{hist}, std::move(name),
                                  std::move(description), options);
}

CanvasWrapper* ReduceCppTools::get_canvas_qxt_wrapper(TCanvas* canv, TH2QXT* hist,
                                                      std::string name,
                                                      std::string description) {
  // COLZ draws the bins as a colour map with a palette scale. hist must not be null, since it is
  // dereferenced here.
  return get_canvas_wrapper(canv, hist->GetHistogram(), std::move(name), std::move(description),
                            "COLZ");
}

// Later objects get "same" so they overlay the first instead of replacing it.
CanvasWrapper* ReduceCppTools::get_canvas_multi_wrapper(TCanvas* canv,
                                                        std::vector<TObject*> objects,
                                                        std::string name,
                                                        std::string description,
                                                        const char* options) {
  // A null options pointer counts as no option, since a std::string cannot be made from null.
  const std::string first_option = options ? options : "";
  const std::string overlay_option =
      first_option.empty() ? std::string("same") : first_option + " same";
  // Draw goes to ROOT's current pad, so without this the objects would land on whichever canvas
  // was active last.
  canv->cd();
  for (std::size_t i = 0; i < objects.size(); ++i) {
    objects[i]->Draw(i == 0 ? first_option.c_str() : overlay_option.c_str());
  }
  return wrap(canv, std::move(name), std::move(description));
}

}  // namespace ZOLT
