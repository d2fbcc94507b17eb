#ifndef CORE_CONVERTERS_JSONCPPSPILLCONVERTER_HH
#define CORE_CONVERTERS_JSONCPPSPILLCONVERTER_HH

#include "converter/ConverterBase.hh"
#include "core/records/Data.hh"
#include "json/value.h"

namespace ZOLT {

/// Builds a Data record from a spill's JSON document (see spill-json.md).
class JsonCppSpillConverter : public ConverterBase<Json::Value, Data> {
 public:
  JsonCppSpillConverter() : ConverterBase<Json::Value, Data>("JsonCppConverter") {}
  ~JsonCppSpillConverter() override {}

  /// A new Data owning the spill built from `data`. Throws ZOLT::Exception
  /// ("<path>: expected <kind>", "JsonCppSpillConverter::_convert") when the top
  /// level is not an object or a member has the wrong type.
  Data* _convert(const Json::Value* data) const override;
};

}  // namespace ZOLT

#endif
