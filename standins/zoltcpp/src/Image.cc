/*
 * Copies, replaces and frees the canvas wrappers an image owns through raw pointers, along with
 * its run and spill numbers.
 */
#include "core/records/Image.hh"

#include <utility>

#include "OwnedCopies.hh"

namespace ZOLT {

Image::Image(const Image& other)
    : _run_number(other._run_number),
      _spill_number(other._spill_number),
      _canvas_wrappers(detail::copy_all(other._canvas_wrappers)) {}

Image& Image::operator=(const Image& other) {
  if (this == &other) return *this;
  // The copies are complete before the old wrappers are freed, so a copy that throws leaves this
  // image unchanged.
  SetCanvasWrappers(detail::copy_all(other._canvas_wrappers));
  _run_number = other._run_number;
  _spill_number = other._spill_number;
  return *this;
}

Image::~Image() { _delete_wrappers(); }

// Takes ownership. The old wrappers go first, so the new list must not contain any of them.
void Image::SetCanvasWrappers(std::vector<CanvasWrapper*> wrappers) {
  _delete_wrappers();
  _canvas_wrappers = std::move(wrappers);
}

void Image::_delete_wrappers() { detail::delete_all(_canvas_wrappers); }

}  // namespace ZOLT
