#include "converter/JsonTrees.hh"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "converter/converters/StringDataConverter.hh"
#include "core/records/Data.hh"
#include "core/util/Exception.hh"
#include "core/util/JsonWrapper.hh"
#include "standins/zoltcpp/tests/SmallStackThread.hh"

namespace {

// A tree levels deep, built from the inside out so that building it needs no
// recursion; each level is an object or an array holding the next and a few
// other values.
Json::Value deep_tree(std::size_t levels) {
  Json::Value inner("innermost");
  for (std::size_t level = 1; level < levels; ++level) {
    Json::Value outer(level % 2 ? Json::objectValue : Json::arrayValue);
    if (outer.isObject()) {
      outer["before"] = static_cast<Json::UInt64>(level);
      outer["next"] = std::move(inner);
      outer[std::string("nul\0key", 7)] = Json::Value(Json::arrayValue);
    } else {
      outer.append(-0.5);
      outer.append(std::move(inner));
      outer.append(Json::Value(Json::objectValue));
    }
    inner = std::move(outer);
  }
  return inner;
}

// jsoncpp's copy constructor and destructor recurse once per level: a copy of
// a tree as deep as the parser allows overflowed a 128 KiB stack.
TEST(JsonTrees, DeepTreesAreCopiedAndReleasedOnASmallStack) {
  const Json::Value original = deep_tree(JsonWrapper::kMaxDepth);
  Json::Value released = deep_tree(JsonWrapper::kMaxDepth);
  ZOLT::OwnedJsonTree copy;
  qxt_test::run_on_small_stack([&] {
    copy.reset(ZOLT::copy_json_tree(original));
    ZOLT::release_json_tree(released);
  });
  EXPECT_TRUE(released.isNull());
  EXPECT_TRUE(*copy == original);
  qxt_test::run_on_small_stack([&] { copy.reset(); });
}

// Shallow trees are left to jsoncpp, deeper ones cut or copied a level at a
// time: about where one way gives way to the other, both must be exact.
TEST(JsonTrees, TreesAboutTheDepthWhereTheWayChangesAreCopiedAndReleased) {
  for (std::size_t levels = 28; levels <= 36; ++levels) {
    SCOPED_TRACE(levels);
    const Json::Value original = deep_tree(levels);
    ZOLT::OwnedJsonTree copy(ZOLT::copy_json_tree(original));
    EXPECT_TRUE(*copy == original);
    Json::Value released = *copy;
    ZOLT::release_json_tree(released);
    EXPECT_TRUE(released.isNull());
  }
}

TEST(JsonTrees, CopiesAreEqualToTheOriginal) {
  const char* const texts[] = {
      "null", "true", "-0.0", "18446744073709551615", "-9223372036854775808", "\"text\"", "[]", "{}",
      R"({"a": [1, 2.5, "x", null, [], {}], "": {"b": {"c": [[[true]]]}}, "nul\u0000key": false})",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const Json::Value original = JsonWrapper::StringToJson(text);
    const ZOLT::OwnedJsonTree copy(ZOLT::copy_json_tree(original));
    EXPECT_TRUE(*copy == original);
    EXPECT_EQ(original.type(), copy->type());
  }
}

std::string nested_spill(std::size_t levels) {
  return R"({"daq_event_type": "calibration_event", "extra": )" + std::string(levels, '[') +
         std::string(levels, ']') + "}";
}

// The text path at the limit, and failing just beyond it, on a small stack.
TEST(JsonTrees, TheTextPathTakesATextAtTheLimitOnASmallStack) {
  const std::size_t levels = JsonWrapper::kMaxDepth - 1;  // the spill object is level 1
  const std::string at_the_limit = nested_spill(levels);
  const std::string beyond = nested_spill(levels + 1);
  std::unique_ptr<ZOLT::Data> data;
  std::string failure;
  qxt_test::run_on_small_stack([&] {
    data.reset(ZOLT::StringDataConverter().convert(&at_the_limit));
    try {
      ZOLT::StringDataConverter().convert(&beyond);
    } catch (const ZOLT::Exception& error) {
      failure = error.GetMessage();
    }
  });
  ASSERT_NE(nullptr, data->GetSpill());
  EXPECT_EQ("calibration_event", data->GetSpill()->GetDaqEventType());
  EXPECT_EQ(0u, failure.find("Failed to parse Json: The JSON document was too deep")) << failure;
}

}  // namespace
