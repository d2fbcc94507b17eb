#ifndef CONVERTER_ICONVERTER_HH
#define CONVERTER_ICONVERTER_HH

namespace ZOLT {

/// Turns a borrowed In into a new Out that the caller owns.
template <typename In, typename Out>
class IConverter {
 public:
  virtual ~IConverter() {}
  /// Same as convert(in).
  virtual Out* operator()(const In* in) const = 0;
  /// A new Out built from in; throws on failure, NullInputException for null.
  virtual Out* convert(const In* in) const = 0;
};

}  // namespace ZOLT

#endif
