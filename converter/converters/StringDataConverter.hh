#ifndef CONVERTER_CONVERTERS_STRINGDATACONVERTER_HH
#define CONVERTER_CONVERTERS_STRINGDATACONVERTER_HH

#include <string>

#include "converter/ConverterBase.hh"
#include "core/records/Data.hh"

namespace ZOLT {

/// JSON text to Data: StringJsonConverter, then the core library's JsonCppSpillConverter.
class StringDataConverter : public ConverterBase<std::string, Data> {
 public:
  StringDataConverter() : ConverterBase<std::string, Data>("StringDataConverter") {}
  ~StringDataConverter() override {}

 protected:
  /// A new Data built from text. The parse error of JsonWrapper::StringToJson
  /// and the failures of JsonCppSpillConverter pass unchanged; the intermediate
  /// value is released on every path.
  Data* _convert(const std::string* text) const override;
};

}  // namespace ZOLT

#endif
