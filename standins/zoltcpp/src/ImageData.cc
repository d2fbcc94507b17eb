/*
 * Gives image data sole ownership of its image: copies duplicate it, and replacement or
 * destruction frees it.
 */
#include "core/records/ImageData.hh"

#include "OwnedCopies.hh"

namespace ZOLT {

ImageData::ImageData(const ImageData& other)
    : _event_type(other._event_type), _image(detail::copy_or_null(other._image)) {}

ImageData& ImageData::operator=(const ImageData& other) {
  if (this == &other) return *this;
  // Both copies that can throw are made before any member changes, so a failure leaves the object
  // as it was.
  std::string event_type = other._event_type;
  SetImage(detail::copy_or_null(other._image));
  _event_type = std::move(event_type);
  return *this;
}

ImageData::~ImageData() { delete _image; }

void ImageData::SetImage(Image* image) {
  if (image == _image) return;  // re-setting the same image must not free it
  delete _image;
  _image = image;
}

}  // namespace ZOLT
