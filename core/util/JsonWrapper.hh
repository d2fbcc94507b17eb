#ifndef CORE_UTIL_JSONWRAPPER_HH
#define CORE_UTIL_JSONWRAPPER_HH

#include <cstddef>
#include <string>

#include "json/value.h"

namespace JsonWrapper {

/// The deepest nesting of objects and arrays a text may have: the root object
/// or array is level 1. The same in every build type.
const std::size_t kMaxDepth = 1024;

/// Bytes past the end of a text that StringToJson may read. A text whose
/// string has that much spare capacity is parsed where it is; any other is
/// first copied into a buffer of the parser's.
const std::size_t kReadAhead = 64;

/// A copy of characters[0, size) with kReadAhead bytes of spare capacity, so
/// that StringToJson reads it without a copy of its own.
std::string PaddedCopy(const char* characters, std::size_t size);

/// Parses a JSON text; nothing but white space may follow the value. Integers
/// within 64 bits stay integers; every other number is the double nearest to it
/// (a zero of its sign below the smallest), however many digits it has; one
/// that rounds beyond the largest double fails like a text that does not parse.
/// Throws ZOLT::Exception("Failed to parse Json: <parser's error> at byte N",
/// "JsonWrapper::StringToJson") when the text does not parse, also when it
/// nests deeper than kMaxDepth (N is then the offset of the first level too many).
Json::Value StringToJson(const std::string& json_in);

}  // namespace JsonWrapper

#endif
