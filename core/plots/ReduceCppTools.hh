#ifndef CORE_PLOTS_REDUCECPPTOOLS_HH
#define CORE_PLOTS_REDUCECPPTOOLS_HH

#include <string>
#include <vector>

#include "core/records/CanvasWrapper.hh"

class TCanvas;
class TH1;
class TObject;

namespace ZOLT {

class TH2QXT;

/// Draws objects on a canvas and wraps the canvas for the display. Objects are
/// drawn in order: the first with the given option, later ones with the option
/// plus "same" so that they overlay it. Each returns a new wrapper the caller
/// owns, with the canvas, identifier = name and the description.
class ReduceCppTools {
 public:
  /// Draws one histogram with `options`.
  static CanvasWrapper* get_canvas_wrapper(TCanvas* canv, TH1* hist, std::string name,
                                           std::string description, const char* options = "");
  /// Draws the detector map with "COLZ".
  static CanvasWrapper* get_canvas_qxt_wrapper(TCanvas* canv, TH2QXT* hist, std::string name,
                                               std::string description);
  /// Draws every object, overlaying all but the first.
  static CanvasWrapper* get_canvas_multi_wrapper(TCanvas* canv, std::vector<TObject*> objects,
                                                 std::string name, std::string description,
                                                 const char* options = "");
};

}  // namespace ZOLT

#endif
