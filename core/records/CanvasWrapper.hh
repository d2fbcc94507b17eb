#ifndef CORE_RECORDS_CANVASWRAPPER_HH
#define CORE_RECORDS_CANVASWRAPPER_HH

#include <string>
#include <utility>

class TCanvas;

namespace ZOLT {

/// Pairs a live canvas with the identifier and description the display shows.
/// The canvas is NOT owned: it stays alive with the plotting code that drew it,
/// and copies of the wrapper refer to the same canvas.
class CanvasWrapper {
 public:
  CanvasWrapper() : _canvas(nullptr) {}
  CanvasWrapper(const CanvasWrapper& other) = default;
  CanvasWrapper& operator=(const CanvasWrapper& other) = default;
  virtual ~CanvasWrapper() {}

  static const char* Class_Name() { return "ZOLT::CanvasWrapper"; }

  TCanvas* GetCanvas() const { return _canvas; }
  /// Borrows the canvas; the caller keeps it alive.
  void SetCanvas(TCanvas* canvas) { _canvas = canvas; }

  std::string GetDescription() const { return _description; }
  void SetDescription(std::string description) { _description = std::move(description); }
  std::string GetIdentifier() const { return _identifier; }
  void SetIdentifier(std::string identifier) { _identifier = std::move(identifier); }

 private:
  TCanvas* _canvas;
  std::string _description;
  std::string _identifier;
};

}  // namespace ZOLT

#endif
