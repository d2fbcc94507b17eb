#ifndef CONVERTER_DISALLOWEDCONVERTER_HH
#define CONVERTER_DISALLOWEDCONVERTER_HH

#include "converter/ConverterBase.hh"
#include "core/util/Exception.hh"

namespace ZOLT {

/// The converter for a pair of types that must never be converted (header,
/// footer and image records cannot become a Data). Named "DisallowedConverter".
template <typename In, typename Out>
class DisallowedConverter : public ConverterBase<In, Out> {
 public:
  DisallowedConverter() : ConverterBase<In, Out>("DisallowedConverter") {}
  ~DisallowedConverter() override {}

 protected:
  /// Never returns: throws Exception (level 0, "Attempt to make disallowed
  /// conversion between types", "DisallowedConverter::convert").
  Out* _convert(const In* /*in*/) const override {
    throw Exception(Exception::recoverable, "Attempt to make disallowed conversion between types",
                    "DisallowedConverter::convert");
  }
};

}  // namespace ZOLT

#endif
