#include <string>

#include <gtest/gtest.h>

#include "core/util/Exception.hh"
#include "core/util/JsonWrapper.hh"

namespace {

TEST(JsonWrapper, ParsesAnObject) {
  const Json::Value value = JsonWrapper::StringToJson("{\"run_number\": 12, \"list\": [1, 2.5]}");
  EXPECT_EQ(12, value["run_number"].asInt());
  EXPECT_EQ(2.5, value["list"][1].asDouble());
}

TEST(JsonWrapper, RejectsTextThatDoesNotParse) {
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"truncated", "{\"a\": "},
      {"trailing garbage", "{\"a\": 1} x"},
      {"two documents", "{} {}"},
      {"not json", "hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      JsonWrapper::StringToJson(c.text);
      ADD_FAILURE() << "parsed";
    } catch (const ZOLT::Exception& error) {
      EXPECT_EQ("JsonWrapper::StringToJson", error.GetLocation());
      EXPECT_EQ(0u, error.GetMessage().find("Failed to parse Json: ")) << error.GetMessage();
      EXPECT_GT(error.GetMessage().size(), std::string("Failed to parse Json: ").size())
          << "the parser's own error text is missing";
      EXPECT_EQ(ZOLT::Exception::recoverable, error.GetErrorLevel());
    }
  }
}

}  // namespace
