#ifndef CORE_UTIL_JSONWRAPPER_HH
#define CORE_UTIL_JSONWRAPPER_HH

#include <string>

#include "json/value.h"

namespace JsonWrapper {

/// Parses a JSON text; nothing but white space may follow the value.
/// Throws ZOLT::Exception("Failed to parse Json: <parser's error>",
/// "JsonWrapper::StringToJson") when the text does not parse.
Json::Value StringToJson(const std::string& json_in);

}  // namespace JsonWrapper

#endif
