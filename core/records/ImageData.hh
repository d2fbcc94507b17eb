#ifndef CORE_RECORDS_IMAGEDATA_HH
#define CORE_RECORDS_IMAGEDATA_HH

#include <string>
#include <utility>

#include "core/records/Image.hh"

namespace ZOLT {

/// The reducer's output record: the event type it answers and the image
/// (null until set), which it owns.
class ImageData {
 public:
  ImageData() : _image(nullptr) {}
  /// Deep copy of the image.
  ImageData(const ImageData& other);
  ImageData& operator=(const ImageData& other);
  virtual ~ImageData();

  static const char* Class_Name() { return "ZOLT::ImageData"; }

  Image* GetImage() const { return _image; }
  /// Takes ownership; deletes the image held before.
  void SetImage(Image* image);

  std::string GetEventType() const { return _event_type; }
  virtual void SetEventType(std::string type) { _event_type = std::move(type); }

 private:
  std::string _event_type;
  Image* _image;
};

}  // namespace ZOLT

#endif
