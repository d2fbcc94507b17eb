#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/util/Exception.hh"
#include "core/util/JsonWrapper.hh"
#include "json/reader.h"
#include "standins/zoltcpp/src/JsonTrees.hh"
#include "standins/zoltcpp/src/JsonWrapperBuffers.hh"
#include "standins/zoltcpp/tests/SmallStackThread.hh"

namespace {

TEST(JsonWrapper, ParsesAnObject) {
  const Json::Value value = JsonWrapper::StringToJson("{\"run_number\": 12, \"list\": [1, 2.5]}");
  EXPECT_EQ(12, value["run_number"].asInt());
  EXPECT_EQ(2.5, value["list"][1].asDouble());
}

TEST(JsonWrapper, RejectsTextThatDoesNotParseAndSaysWhere) {
  const struct {
    const char* name;
    const char* text;
    std::size_t offset;
  } cases[] = {
      {"truncated", "{\"a\": ", 6},
      {"trailing garbage", "{\"a\": 1} x", 9},
      {"two documents", "{} {}", 3},
      {"two scalars", "3 4", 2},
      {"not json", "hello", 0},
      {"empty", "", 0},
      {"trailing comma in array", "[1,]", 3},
      {"trailing comma in object", "{\"a\":1,}", 7},
      {"missing colon", "{\"a\" 1}", 5},
      {"missing comma", "[1 2]", 3},
      {"mismatched bracket", "{\"a\":[1,{\"b\":2]}", 14},
      {"unclosed string", "{\"a\": \"x", 6},
      {"bad UTF-8", "[\"\xff\"]", 2},
      {"control character in string", "[\"a\tb\"]", 3},
      {"leading zero", "[01]", 1},
      {"bad literal", "[tru]", 1},
      {"unclosed arrays", "[[[", 3},
      // simdjson tested the wrong byte after a root atom and took these for null and false
      {"root null run into a letter", "nullx", 0},
      {"root null run into a letter, then a blank", "nullu ", 0},
      {"root false run into a letter", "falsex", 0},
      {"root true run into a letter", " truex", 1},
      {"root null, then more", "null ]", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      JsonWrapper::StringToJson(c.text);
      ADD_FAILURE() << "parsed";
    } catch (const ZOLT::Exception& error) {
      const std::string& message = error.GetMessage();
      EXPECT_EQ("JsonWrapper::StringToJson", error.GetLocation());
      EXPECT_EQ(0u, message.find("Failed to parse Json: ")) << message;
      const std::string where = " at byte " + std::to_string(c.offset);
      ASSERT_GT(message.size(), std::string("Failed to parse Json: ").size() + where.size())
          << "the parser's own error text is missing: " << message;
      EXPECT_EQ(message.size() - where.size(), message.rfind(where)) << message;
      EXPECT_EQ(ZOLT::Exception::recoverable, error.GetErrorLevel());
    }
  }
}

std::string nested(std::size_t levels, const std::string& open, const std::string& inner,
                   const std::string& close) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < levels; ++i) text += close;
  return text;
}

// The walk that builds the tree recursed once per level without limit (a
// stack overflow from about 25 000 levels), and simdjson's own assertion
// aborted development builds from 1025: one limit now holds in every build.
TEST(JsonWrapper, NestingDeeperThanTheLimitFailsLikeAnyBadText) {
  const std::size_t limit = JsonWrapper::kMaxDepth;
  ASSERT_EQ(1024u, limit);
  const struct {
    const char* name;
    std::string text;
    bool parses;
    std::size_t offset;  // of the first level too many
  } cases[] = {
      {"arrays at the limit", nested(limit, "[", "", "]"), true, 0},
      {"arrays holding a value at the limit", nested(limit, "[", "1", "]"), true, 0},
      {"objects at the limit", nested(limit - 1, R"({"a":)", "{}", "}"), true, 0},
      {"objects holding a value at the limit", nested(limit, R"({"a":)", "1", "}"), true, 0},
      {"arrays one level deeper", nested(limit + 1, "[", "", "]"), false, limit},
      {"objects one level deeper", nested(limit + 1, R"({"a":)", "1", "}"), false, 5 * limit},
      {"mixed, one level deeper", R"({"a":)" + nested(limit, "[", "", "]") + "}", false, 5 + limit - 1},
      {"a hundred thousand arrays", nested(100000, "[", "", "]"), false, limit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const Json::Value value = JsonWrapper::StringToJson(c.text);
      EXPECT_TRUE(c.parses) << "parsed";
    } catch (const ZOLT::Exception& error) {
      EXPECT_FALSE(c.parses) << error.what();
      EXPECT_EQ("JsonWrapper::StringToJson", error.GetLocation());
      EXPECT_EQ("Failed to parse Json: The JSON document was too deep (too many nested objects "
                "and arrays) at byte " + std::to_string(c.offset),
                error.GetMessage());
    }
  }
}

// Integers stay integers, so that isInt()/asInt() answer as they did with
// jsoncpp's own reader; only integers beyond 64 bits become doubles.
TEST(JsonWrapper, NumbersKeepTheirKind) {
  const struct {
    const char* text;
    Json::ValueType type;
    bool is_int;
  } cases[] = {
      {"3", Json::intValue, true},
      {"-2147483648", Json::intValue, true},
      {"2147483648", Json::intValue, false},
      {"9223372036854775807", Json::intValue, false},
      {"18446744073709551615", Json::uintValue, false},
      {"18446744073709551616", Json::realValue, false},
      {"3.0", Json::realValue, true},
      {"3.5", Json::realValue, false},
      {"1e2", Json::realValue, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Json::Value value = JsonWrapper::StringToJson(std::string("[") + c.text + "]")[0];
    EXPECT_EQ(c.type, value.type());
    EXPECT_EQ(c.is_int, value.isInt());
  }
  EXPECT_EQ(18446744073709551615ull, JsonWrapper::StringToJson("18446744073709551615").asUInt64());
}

Json::Value parse_with_jsoncpp(const std::string& text) {
  Json::CharReaderBuilder builder;
  builder["stackLimit"] = 2 * JsonWrapper::kMaxDepth;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value out;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &out, &errors))
    throw std::runtime_error(errors);
  return out;
}

// Objects are built from remembered key sequences; every way a document can
// depart from the remembered one must still give the tree jsoncpp gives.
TEST(JsonWrapper, BuildsTheTreeJsoncppBuilds) {
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"scalars", R"([1, -2, 2.5, "text", true, false, null, "", 1e300])"},
      {"escapes and unicode", R"({"s": "a\"b\\c\/d\n\u00e9\ud83d\ude00", "\u0041key": 1})"},
      {"empty containers", R"({"a": {}, "b": [], "c": [{}, []]})"},
      {"same keys repeated", R"([{"x": 1, "y": 2}, {"x": 3, "y": 4}, {"x": 5, "y": 6}])"},
      {"fewer keys than before", R"([{"x": 1, "y": 2, "z": 3}, {"x": 4}, {"x": 5, "z": 6}])"},
      {"more keys than before", R"([{"x": 1}, {"x": 2, "y": 3, "a": 4}, {"x": 5, "y": 6}])"},
      {"other order", R"([{"x": 1, "y": 2}, {"x": 3, "b": 0, "y": 4}, {"y": 5, "x": 6}])"},
      {"duplicate key, last wins", R"([{"x": 1, "y": 2}, {"x": 3, "x": 4}, {"x": 5, "y": 6, "y": 7}])"},
      {"nested object with the same first key",
       R"([{"a": {"a": 1, "m": 2}, "m": 3}, {"a": {"a": 4}, "c": 5, "m": 6}, {"a": 7, "m": 8}])"},
      {"long and odd keys",
       R"({"a_key_that_is_longer_than_sixty_four_characters_so_it_is_not_pooled_at_all": 1,
           "nul\u0000inside": 2, "": 3})"},
      {"deep nesting", R"([[[[[[[[[[{"a": [[[[1]]]]}]]]]]]]]]])"},
      {"root null", " null "},
      {"root true", "true\n"},
      {"root false", "false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 2; ++round) {  // the second round starts with shapes remembered
      EXPECT_EQ(parse_with_jsoncpp(c.text), JsonWrapper::StringToJson(c.text)) << c.text;
    }
  }
}

}  // namespace

namespace {

std::string large_array_text(std::size_t min_size) {
  std::string text = "[";
  while (text.size() < min_size) text += R"({"channel": 125, "signal": 1}, )";
  text += "{}]";
  return text;
}

// The per-thread parser and padded copy used to keep the size of the largest
// text ever parsed: after one 100 MB spill the process never shrank again.
TEST(JsonWrapper, BuffersBeyondTheWorkingSizeAreReleasedWhenTheCallEnds) {
  const std::size_t working = JsonWrapper::kWorkingSize;
  const std::string large = large_array_text(3 * working);
  const struct {
    const char* name;
    std::string text;
    bool parses;
  } cases[] = {
      {"a large text", large, true},
      {"a large text with trailing garbage", large + " x", false},
      {"a large text deeper than the limit", large.substr(0, large.size() - 3) +
           std::string(JsonWrapper::kMaxDepth + 1, '[') + std::string(JsonWrapper::kMaxDepth + 1, ']') + "]", false},
      {"a large text read in place", JsonWrapper::PaddedCopy(large.data(), large.size()), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JsonWrapper::StringToJson(R"({"small": [1, 2, 3]})");
    ASSERT_GT(JsonWrapper::KeptThreadBuffers().parser_capacity, 0u)
        << "an ordinary text should leave the working buffers in place";
    bool parsed = false;
    try {
      JsonWrapper::StringToJson(c.text);
      parsed = true;
    } catch (const ZOLT::Exception& error) {
      EXPECT_NE(std::string::npos, error.GetMessage().find("Failed to parse Json: ")) << error.what();
    }
    EXPECT_EQ(c.parses, parsed);
    const JsonWrapper::ThreadBuffers kept = JsonWrapper::KeptThreadBuffers();
    EXPECT_LE(kept.parser_capacity, working);
    EXPECT_LE(kept.padded_copy_capacity, working);
  }
}

// A text with room past its end (as the module makes them) is parsed where it
// is, without a copy; any other text is copied.
TEST(JsonWrapper, APaddedTextIsReadWithoutACopy) {
  JsonWrapper::StringToJson(large_array_text(2 * JsonWrapper::kWorkingSize));  // empties the copy
  const std::size_t empty_copy = JsonWrapper::KeptThreadBuffers().padded_copy_capacity;
  const std::string text = large_array_text(4096);
  EXPECT_EQ(JsonWrapper::StringToJson(text),
            JsonWrapper::StringToJson(JsonWrapper::PaddedCopy(text.data(), text.size())));
  EXPECT_EQ(empty_copy, JsonWrapper::KeptThreadBuffers().padded_copy_capacity)
      << "the padded text was copied";
  JsonWrapper::StringToJson(std::string(text));
  EXPECT_GT(JsonWrapper::KeptThreadBuffers().padded_copy_capacity, text.size())
      << "a text without room past its end must be copied";
}

// The parser reads up to kReadAhead bytes past a text read in place, bytes
// that belong to no text: what it makes of the text must not depend on them.
TEST(JsonWrapper, BytesPastATextReadInPlaceChangeNothing) {
  const char* const texts[] = {
      "[1", "12", "-", "1e", "[1e", "tru", "[tru", "nul", "[nul", "\"abc", "[\"abc",
      "{\"a\":1", "{\"a\"", "{\"a", "[1,2", "[1,2]", "{\"a\": [true, false, null], \"b\": 2.5}",
      "[1] ", "[1] x", "  ", "", "\"\\u00e9\"", "[\"\\u00\"]", "{\"k\\\"ey\": 1}",
      "null", " null ", "nullu", "true\n", "falsex", "[null", "{\"a\":true", "{\"a\":12",
  };
  const char fillers[] = {' ', '1', '"', ']', '}', 'e', '\\', '\0'};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    std::string copied_outcome;
    try {
      copied_outcome = JsonWrapper::StringToJson(text).toStyledString();
    } catch (const ZOLT::Exception& error) {
      copied_outcome = error.GetMessage();
    }
    for (const char filler : fillers) {
      SCOPED_TRACE(std::string("filler ") + std::to_string(static_cast<int>(filler)));
      std::string in_place_outcome;
      try {
        in_place_outcome =
            JsonWrapper::StringToJson(JsonWrapper::ReadInPlaceCopy(text, filler)).toStyledString();
      } catch (const ZOLT::Exception& error) {
        in_place_outcome = error.GetMessage();
      }
      EXPECT_EQ(copied_outcome, in_place_outcome);
    }
  }
}

// The remembered object shapes are a cache kept between calls: a text of
// many wide objects must neither leave it large nor change the tree.
TEST(JsonWrapper, RememberedShapesStayWithinTheirBudget) {
  std::string text = "[";
  for (int object = 0; object < 400; ++object) {
    text += "{\"first" + std::to_string(object) + "\": 0";
    for (int key = 0; key < 100; ++key) text += ", \"k" + std::to_string(key) + "\": 1";
    text += "}, ";
  }
  text += "{}]";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(parse_with_jsoncpp(text), JsonWrapper::StringToJson(text));
    EXPECT_LE(JsonWrapper::KeptThreadBuffers().remembered_members,
              JsonWrapper::kMaxRememberedMembers);
  }
}

}  // namespace

namespace {

std::uint64_t bits_of(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

std::string parse_failure(const std::string& text) {
  try {
    JsonWrapper::StringToJson(text);
  } catch (const ZOLT::Exception& error) {
    return error.GetMessage();
  }
  return "parsed";
}

const char kMaxDouble[] =
    "17976931348623157081452742373170435679807056752584499659891747680315726078002853876058955"
    "86327668781715404589535143824642343213268894641827684675467035375169860499105765512820762"
    "45490090389328944075868508455133942304583236903222948165808559332123348274797826204144723"
    "168738177180919299881250404026184124858368";
// Halfway between the largest double and 2^1024: rounds to even, beyond the largest.
const char kHalfwayToInfinity[] =
    "17976931348623158079372897140530341507993413271003782693617377898044496829276475094664901"
    "79775872070963302864166928879109465555478519404026306574886715058206819089020007083836762"
    "73855484581771153176447573027006985557136695962284291481986083493647529271907416844436551"
    "070434271155969950809304288017790417449779";

// simdjson 3.0.1's get_double read "0." and 20 or more digits that overflow 64
// bits wrongly (0.5000000000000000000001 as 9.3e-05) and refused exponents of
// 20 digits or more; root numbers of more than 1082 characters were refused too.
TEST(JsonWrapper, NumbersAreReadAtTheirCorrectlyRoundedValue) {
  const struct {
    std::string token;
    double value;
  } cases[] = {
      {"0.5000000000000000000001", 0x1p-1},
      {"0.9000000000000000000001", 0x1.ccccccccccccdp-1},
      {"0.95000000000000000000", 0x1.e666666666666p-1},
      {"0.18450000000000000000", 0x1.79db22d0e5604p-3},  // as printf("%.20f") writes 0.1845
      {"0.18446744073709551616", 0x1.79ca10c924223p-3},
      {"-0.99999999999999999999", -0x1p+0},
      {"0.00000000000000000000000012345678901234567890123", 0x1.31aa094e075f3p-83},
      {"3.14159265358979323846264338327950288419716939937510", 0x1.921fb54442d18p+1},
      {"1e00000000000000000000", 0x1p+0},
      {"9e-00000000000000000001", 0x1.ccccccccccccdp-1},
      {"1E+000000000000000000000000000000000308", 0x1.1ccf385ebc8ap+1023},
      {"0e99999999999999999999", 0.},
      {"1e-99999999999999999999", 0.},
      {"-1e-99999999999999999999", -0.},
      {"4.9406564584124654e-324", 0x0.0000000000001p-1022},
      {"2.4703282292062328e-324", 0x0.0000000000001p-1022},  // just above half the smallest
      {"2.4703282292062327e-324", 0.},                       // just below it
      {"2.2250738585072011e-308", 0x0.fffffffffffffp-1022},
      {"1.00000000000000011102230246251565404236316680908203125", 0x1p+0},  // halfway, to even
      {"1.00000000000000011102230246251565404236316680908203126", 0x1.0000000000001p+0},
      {"-0.0", -0.},
      {"18446744073709551616", 0x1p+64},
      {"18446744073709551617", 0x1p+64},
      {"-9223372036854775809", -0x1p+63},
      {"1" + std::string(308, '0'), 0x1.1ccf385ebc8ap+1023},
      {kMaxDouble, 0x1.fffffffffffffp+1023},
      {"-" + std::string(kMaxDouble) + ".49e-0", -0x1.fffffffffffffp+1023},
      {"1." + std::string(1100, '0'), 0x1p+0},  // as a root, more than simdjson's 1082 characters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    const std::string texts[] = {"[" + c.token + "]", "{\"a\": " + c.token + "}",
                                 "[" + c.token + " , 0]", c.token, " " + c.token + "\n"};
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      const Json::Value json = JsonWrapper::StringToJson(text);
      const Json::Value& number = json.isArray() ? json[0] : json.isObject() ? json["a"] : json;
      EXPECT_EQ(Json::realValue, number.type());
      EXPECT_EQ(bits_of(c.value), bits_of(number.asDouble()))
          << std::hexfloat << number.asDouble() << " instead of " << c.value;
    }
  }
}

// Numbers that round beyond the largest double are refused, as simdjson
// refuses them, and so is a long token that is no number.
TEST(JsonWrapper, NumbersBeyondTheLargestDoubleAndBadLongTokensAreRefused) {
  const struct {
    std::string text;
    std::size_t offset;
  } cases[] = {
      {"[1e400]", 1},
      {"[1.7976931348623159e308]", 1},
      {"[-1e99999999999999999999]", 1},
      {"[" + std::string(400, '9') + "]", 1},
      {"[" + std::string(kHalfwayToInfinity) + "]", 1},
      {std::string(kHalfwayToInfinity), 0},
      {"{\"a\": 1.00000000000000000000000x}", 6},
      {"[1.0000000000000000000000.5]", 1},
      {"[1e0000000000000000000000-1]", 1},
      {"[1.00000000000000000000000e]", 1},
      {"[0100000000000000000000000]", 1},
      {"1.00000000000000000000000x", 0},
      {" 1.00000000000000000000000.", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    EXPECT_EQ("Failed to parse Json: Problem while parsing a number at byte " + std::to_string(c.offset),
              parse_failure(c.text));
  }
  // More after a root number is trailing content, long or short alike.
  const std::string long_number = "1." + std::string(23, '0');
  for (const std::string& number : {std::string("1.5"), long_number}) {
    SCOPED_TRACE(number);
    const std::string past = std::to_string(number.size() + 1);
    EXPECT_EQ("Failed to parse Json: Unexpected trailing content in the JSON input. at byte " + past,
              parse_failure(number + " x"));
    EXPECT_EQ("Failed to parse Json: Unexpected trailing content in the JSON input. at byte " + past,
              parse_failure(number + "]"));
  }
}

// A root true, false or null that is not one is refused in the words simdjson
// has for it: this is what the parser said before root atoms were read from
// the text (which it needed, for it took "nullx" for null).
TEST(JsonWrapper, RootAtomsAreRefusedInTheParsersOwnWords) {
  const std::string wrong_type = "The JSON element does not have the requested type.";
  const std::string bad_null = "Problem while parsing an atom starting with the letter 'n'";
  const std::string trailing = "Unexpected trailing content in the JSON input.";
  const struct {
    const char* text;
    std::string message;
  } cases[] = {
      {"tru", wrong_type + " at byte 0"},        {" truex", wrong_type + " at byte 1"},
      {"t]", wrong_type + " at byte 0"},         {"fals", wrong_type + " at byte 0"},
      {"falsex", wrong_type + " at byte 0"},     {"nul", bad_null + " at byte 0"},
      {"nullx", bad_null + " at byte 0"},        {"nullu ", bad_null + " at byte 0"},
      {"null ]", bad_null + " at byte 0"},       {"null,1", bad_null + " at byte 0"},
      {"true x", trailing + " at byte 5"},       {"false ]", trailing + " at byte 6"},
      {"true,", trailing + " at byte 4"},        {"[tru]", wrong_type + " at byte 1"},
      {"[nullx]", wrong_type + " at byte 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ("Failed to parse Json: " + c.message, parse_failure(c.text));
  }
}

}  // namespace

namespace {

// The walk recursed once per level (0.3 kB a level optimised, over 10 kB with
// the sanitizers, which overflowed from 768 levels on the main thread), and a
// thread with a 256 KiB stack crashed at the limit even optimised. Building the
// tree, failing late in a deep text (what was built is released) and releasing
// the tree must fit a small stack at the limit, in every build.
TEST(JsonWrapper, NestingAtTheLimitFitsASmallStack) {
  const std::size_t limit = JsonWrapper::kMaxDepth;
  const struct {
    const char* name;
    std::string text;
    bool parses;
  } cases[] = {
      {"arrays", nested(limit, "[", "1", "]"), true},
      {"objects", nested(limit, R"({"a":)", "1", "}"), true},
      {"objects and arrays", nested(limit / 2, R"({"a": [)", R"("x")", "]}"), true},
      {"wide objects at every level", nested(limit - 1, R"({"x": 1, "a": )", "2", R"(, "z": [3]})"), true},
      {"arrays, broken at the end", nested(limit, "[", "1", "]").substr(0, 2 * limit) + "}", false},
      {"objects, broken at the end", nested(limit, R"({"a":)", "1", "}") + "x", false},
      {"one level deeper", nested(limit + 1, "[", "", "]"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool parsed = false;
    std::string failure;
    qxt_test::run_on_small_stack([&] {
      try {
        Json::Value value = JsonWrapper::StringToJson(c.text);
        parsed = true;
        JsonWrapper::ReleaseTree(value);
        EXPECT_TRUE(value.isNull());
      } catch (const ZOLT::Exception& error) {
        failure = error.GetMessage();
      }
    });
    EXPECT_EQ(c.parses, parsed) << failure;
  }
}

// The tree given back is the tree jsoncpp's own reader builds, deep or not.
TEST(JsonWrapper, DeepTreesAreTheTreesJsoncppBuilds) {
  const std::size_t limit = JsonWrapper::kMaxDepth;
  const std::string texts[] = {
      nested(limit - 1, R"({"x": 1, "a": )", "2", R"(, "z": [3]})"),
      nested(limit / 2, R"([{"k": 0}, {"a": )", "1", "}]"),
  };
  for (const std::string& text : texts) {
    Json::Value ours = JsonWrapper::StringToJson(text);
    Json::Value theirs = parse_with_jsoncpp(text);
    EXPECT_TRUE(ours == theirs);
    JsonWrapper::ReleaseTree(ours);
    JsonWrapper::ReleaseTree(theirs);
  }
}

}  // namespace
