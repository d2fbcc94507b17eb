#include "converter/converters/StringJsonConverter.hh"

#include "core/util/JsonWrapper.hh"

namespace ZOLT {

Json::Value* StringJsonConverter::_convert(const std::string* text) const {
  // A throwing initialiser of a new-expression frees the storage itself.
  return new Json::Value(JsonWrapper::StringToJson(*text));
}

}  // namespace ZOLT
