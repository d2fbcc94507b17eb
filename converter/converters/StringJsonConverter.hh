#ifndef CONVERTER_CONVERTERS_STRINGJSONCONVERTER_HH
#define CONVERTER_CONVERTERS_STRINGJSONCONVERTER_HH

#include <string>

#include "converter/ConverterBase.hh"
#include "json/value.h"

namespace ZOLT {

/// Parses a JSON text into a Json::Value.
class StringJsonConverter : public ConverterBase<std::string, Json::Value> {
 public:
  StringJsonConverter() : ConverterBase<std::string, Json::Value>("StringJsonConverter") {}
  ~StringJsonConverter() override {}

 protected:
  /// A new value parsed from text; the parser's exception (JsonWrapper::StringToJson)
  /// passes unchanged and leaves nothing allocated.
  Json::Value* _convert(const std::string* text) const override;
};

}  // namespace ZOLT

#endif
