#include "core/util/JsonWrapper.hh"

#include <memory>

#include "core/util/Exception.hh"
#include "json/reader.h"

namespace JsonWrapper {

namespace {

// Built once: the settings never change and building a reader per call would
// cost a settings copy each time.
const Json::CharReaderBuilder& reader_builder() {
  static const Json::CharReaderBuilder builder = [] {
    Json::CharReaderBuilder b;
    b["collectComments"] = false;
    b["failIfExtra"] = true;
    return b;
  }();
  return builder;
}

}  // namespace

Json::Value StringToJson(const std::string& json_in) {
  std::unique_ptr<Json::CharReader> reader(reader_builder().newCharReader());
  Json::Value json_out;
  std::string errors;
  const char* begin = json_in.data();
  if (!reader->parse(begin, begin + json_in.size(), &json_out, &errors)) {
    throw ZOLT::Exception(ZOLT::Exception::recoverable, "Failed to parse Json: " + errors,
                          "JsonWrapper::StringToJson");
  }
  return json_out;
}

}  // namespace JsonWrapper
