#ifndef CORE_UTIL_JSONWRAPPER_HH
#define CORE_UTIL_JSONWRAPPER_HH

#include <cstddef>
#include <string>

#include "json/value.h"

namespace JsonWrapper {

/// The deepest nesting of objects and arrays a text may have: the root object
/// or array is level 1. The same in every build type.
const std::size_t kMaxDepth = 1024;

/// Parses a JSON text; nothing but white space may follow the value.
/// Throws ZOLT::Exception("Failed to parse Json: <parser's error> at byte N",
/// "JsonWrapper::StringToJson") when the text does not parse, also when it
/// nests deeper than kMaxDepth (N is then the offset of the first level too many).
Json::Value StringToJson(const std::string& json_in);

}  // namespace JsonWrapper

#endif
