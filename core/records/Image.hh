#ifndef CORE_RECORDS_IMAGE_HH
#define CORE_RECORDS_IMAGE_HH

#include <vector>

#include "core/records/CanvasWrapper.hh"

namespace ZOLT {

/// The plots made for one spill. Owns its canvas wrappers (deleted with it or
/// when replaced, deep-copied on copy; a copied wrapper refers to the same
/// live canvas).
class Image {
 public:
  Image() : _run_number(0), _spill_number(0) {}
  /// Deep copy of the wrappers.
  Image(const Image& other);
  Image& operator=(const Image& other);
  virtual ~Image();

  static const char* Class_Name() { return "ZOLT::Image"; }

  int GetRunNumber() const { return _run_number; }
  void SetRunNumber(int run_number) { _run_number = run_number; }
  int GetSpillNumber() const { return _spill_number; }
  void SetSpillNumber(int spill_number) { _spill_number = spill_number; }

  const std::vector<CanvasWrapper*>& GetCanvasWrappers() const { return _canvas_wrappers; }
  /// Takes ownership of the wrapper.
  void CanvasWrappersPushBack(CanvasWrapper* wrapper) { _canvas_wrappers.push_back(wrapper); }
  /// Takes ownership of the wrappers; deletes the ones held before.
  void SetCanvasWrappers(std::vector<CanvasWrapper*> wrappers);

 private:
  void _delete_wrappers();

  int _run_number;
  int _spill_number;
  std::vector<CanvasWrapper*> _canvas_wrappers;
};

}  // namespace ZOLT

#endif
