/*
 * Checks the fast JSON-to-Data decoder against the framework's own chain, StringToJson followed by
 * JsonCppSpillConverter, which serves as the reference. try_decode_spill yields null for a text it
 * declines, while decode_spill must still end in the chain's result for such a text. Both routes
 * are reduced to strings, a dump of the Data or "error: " plus the exception text, so success and
 * failure are compared in the same way. The fixed tables separate texts the fast lane must take
 * from those it must decline. The later tests cover deep nesting on a small stack, random numbers,
 * the buffers kept between calls, and decoding on several threads.
 */
#include "decoder/SpillDecoder.hh"

#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/converters/JsonCppSpillConverter.hh"
#include "core/util/JsonWrapper.hh"
#include "decoder/tests/DataDump.hh"
#include "standins/zoltcpp/tests/SmallStackThread.hh"
#include "standins/zoltcpp/tests/SpillJsonCases.hh"

namespace ZOLT {
namespace {

// What the framework's chain makes of a text: the dump of its Data, or its error.
std::string chain_outcome(const std::string& text) {
  try {
    const Json::Value json = JsonWrapper::StringToJson(text);
    // The unique_ptr takes ownership of the converted Data, so it is freed even if dump_data
    // throws.
    const std::unique_ptr<Data> data(JsonCppSpillConverter().convert(&json));
    return dump_data(*data);
  } catch (const std::exception& error) {
    return std::string("error: ") + error.what();
  }
}

// Must use the same "error: " prefix as chain_outcome, because the tests compare the two strings
// directly.
std::string decoder_outcome(const std::string& text) {
  try {
    return dump_data(*decode_spill(text));
  } catch (const std::exception& error) {
    return std::string("error: ") + error.what();
  }
}

std::string nested_arrays(std::size_t depth) {
  // A depth of 3 gives "[[[]]]". Callers put this inside an object, which adds one more level to
  // the document.
  return std::string(depth, '[') + std::string(depth, ']');
}

struct TextCase {
  const char* name;
  // A std::string rather than a char pointer, because some cases hold NUL bytes and need their
  // explicit length.
  std::string text;
};

// Texts the fast lane must take itself, giving the chain's Data.
const std::vector<TextCase>& taken_texts() {
  static const std::vector<TextCase> cases = {
      {"the example", spill_json_cases::example_spill()},
      {"empty spill", "{}"},
      {"empty event list", R"({"recon_events": []})"},
      {"null members",
       R"({"daq_event_type": null, "run_number": null, "recon_events": [{"qxt_event": null},
          {"qxt_event": {"mother": {"plane_hits": null, "space_points": null, "track": null,
           "plane_density": null}, "daughter": {"plane_hits": [{"plane": null, "bar_hits": null,
           "charge": null}], "track": {"origin": null, "chi2": null}}}}]})"},
      {"integral doubles as integers",
       R"({"run_number": 3.0, "spill_number": -2147483648,
          "recon_events": [{"qxt_event": {"mother": {"plane_hits": [{"plane": 1e1,
           "orientation": -0.0, "bar_hits": [{"channel": 2147483647, "signal": 2.147483647e9}]}]}}}]})"},
      {"every kind of number as a double",
       R"({"recon_events": [{"qxt_event": {"mother": {"plane_hits": [{"charge": -0.0}, {"charge": -0},
           {"charge": 1e-400}, {"charge": 9223372036854775808}, {"charge": 18446744073709551615},
           {"charge": -9223372036854775808}, {"charge": 1.7976931348623157e308},
           {"charge": 9007199254740993}, {"charge": 0.1e-5}],
           "space_points": [{"x": 1E2, "y": -1e-2, "z": 123456789.123456789}]}}}]})"},
      {"escaped keys and texts",
       R"({"run\u005fnumber": 5, "daq_event_type": "a\u0000b\"\u00e9\ud83d\ude00",
          "recon_events": [{"qxt\u005Fevent": {}}]})"},
      {"unknown members of every kind, duplicated too",
       R"({"u": [1, {"a": "b"}, null, true, 1e300, 18446744073709551615], "u": {}, "run_number": 1,
          "recon_events": [{"x": 1, "qxt_event": {"m": 1, "mother": {"track": {"origin": {"xx": "a",
           "w": [], "x": 2}}, "planes": "no"}}}]})"},
      {"unknown member nested as deep as the fast lane parses",
       R"({"u": )" + nested_arrays(kDecoderMaxDepth - 1) + R"(, "spill_number": 2})"},
      {"white space around the document", " \t\r\n{\"run_number\": 4} \n\t"},
  };
  return cases;
}

TEST(SpillDecoder, TakesSpillsAndGivesTheChainsData) {
  for (const TextCase& c : taken_texts()) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<Data> data = try_decode_spill(c.text);
    // ASSERT rather than EXPECT, since the next line dereferences data.
    ASSERT_NE(nullptr, data) << "declined: " << c.text;
    EXPECT_EQ(chain_outcome(c.text), dump_data(*data));
  }
}

TEST(SpillDecoder, DeclinesMembersOfTheWrongTypeAndTheChainWordsTheError) {
  for (const auto& c : spill_json_cases::wrong_type_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nullptr, try_decode_spill(c.json));
    // "error: " comes from decoder_outcome; the rest must be the converter's message, which shows
    // that the declined text was passed on to the chain.
    EXPECT_EQ("error: JsonCppSpillConverter::_convert: " + c.message, decoder_outcome(c.json));
  }
}

// Texts the chain refuses or reads in its own way; decode_spill leaves all of
// them to it, so that every outcome is the chain's.
TEST(SpillDecoder, LeavesToTheChainWhatOnlyTheChainDecides) {
  // Cases with a NUL give their byte count, as a plain literal would be cut at the first NUL. The
  // nested cases count the outer object too: kDecoderMaxDepth arrays make a document one level too
  // deep for the fast lane, 1023 arrays make 1024 levels, and 1024 arrays make 1025.
  const TextCase cases[] = {
      {"top level not an object", "[1, 2]"},
      {"truncated", R"({"recon_events": [{"qxt_event": {)"},
      {"trailing content", R"({"run_number": 1} x)"},
      {"two documents", "{} {}"},
      {"empty", ""},
      {"byte order mark", "\xEF\xBB\xBF{}"},
      {"bad UTF-8", "{\"daq_event_type\": \"\xC3\x28\"}"},
      {"NUL after the document", std::string("{}\0", 3)},
      {"NUL inside a text", std::string("{\"daq_event_type\": \"a\0b\"}", 25)},
      {"lone surrogate", R"({"daq_event_type": "\ud800"})"},
      {"bad escape", R"({"daq_event_type": "\x"})"},
      {"number beyond double", R"({"run_number": 1e400})"},
      {"integer beyond 64 bits in a known member", R"({"recon_events": [{"qxt_event": {"mother":
           {"charge_ratio_sa": 18446744073709551616}}}]})"},
      {"integer beyond 64 bits in an unknown member", R"({"u": -9223372036854775809})"},
      {"duplicate member, the last wins", R"({"run_number": "x", "run_number": 2})"},
      {"duplicate member, the last fails", R"({"run_number": 2, "run_number": "x"})"},
      {"duplicate null member", R"({"run_number": 2, "run_number": null})"},
      {"duplicate event list", R"({"recon_events": [{}], "recon_events": []})"},
      {"duplicate axis", R"({"recon_events": [{"qxt_event": {"mother": {"space_points":
           [{"x": 1, "x": 2}]}}}]})"},
      {"deeper than the fast lane parses", R"({"u": )" + nested_arrays(kDecoderMaxDepth) + "}"},
      {"at the parser's depth limit", R"({"u": )" + nested_arrays(1023) + "}"},
      {"beyond the parser's depth limit", R"({"u": )" + nested_arrays(1024) + "}"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nullptr, try_decode_spill(c.text));
    // The chain may accept or refuse a case; comparing outcomes covers both, so the table need not
    // say which is expected.
    EXPECT_EQ(chain_outcome(c.text), decoder_outcome(c.text));
  }
}

// A declined text goes to the chain, whose tree is taken apart level by level:
// at the depth limit, decoding fits a small stack.
TEST(SpillDecoder, TheDeepestTextFitsASmallStack) {
  const std::string deepest = R"({"u": )" + nested_arrays(1023) + "}";
  const std::string too_deep = R"({"u": )" + nested_arrays(1024) + "}";
  std::string at_the_limit, beyond;
  // Only the decoder runs on the small stack. The chain's reference outcomes are computed
  // afterwards on the test's own stack.
  qxt_test::run_on_small_stack([&] {
    at_the_limit = decoder_outcome(deepest);
    beyond = decoder_outcome(too_deep);
  });
  EXPECT_EQ(chain_outcome(deepest), at_the_limit);
  EXPECT_EQ(chain_outcome(too_deep), beyond);
}

// Random digits of a given count; the first not 0 when it leads a number.
std::string random_digits(std::mt19937_64& random, std::size_t count, bool leading) {
  std::string digits;
  for (std::size_t i = 0; i < count; ++i) {
    const char digit = static_cast<char>('0' + random() % 10);
    // JSON forbids a leading zero in a longer integer, so "05" becomes "75". Fraction and exponent
    // digits pass leading as false and keep their zeros.
    digits += leading && i == 0 && digit == '0' ? '7' : digit;
  }
  return digits;
}

// A number as writers of doubles make them, and as they should not: long
// integer parts, fractions with many leading zeros and digits, exponents with
// many leading zeros.
std::string random_number(std::mt19937_64& random) {
  std::string number = random() % 2 ? "-" : "";
  // One time in three the integer part is a lone "0", the only form in which JSON lets it start
  // with zero.
  number += random() % 3 ? random_digits(random, 1 + random() % 25, true) : "0";
  if (random() % 6) {
    // Half of the fractions start with up to 24 extra zeros, followed by 1 to 30 random digits.
    number += "." + std::string(random() % 2 ? random() % 25 : 0, '0');
    number += random_digits(random, 1 + random() % 30, false);
  }
  if (random() % 2) {
    number += random() % 2 ? "e" : "E";
    number += std::string(random() % 3 == 0 ? "" : random() % 2 ? "-" : "+");
    // A possible result is "-0.0012e-007". Exponents run up to 999 either way, so some numbers
    // overflow a double and others underflow.
    number += std::string(random() % 2 ? random() % 25 : 0, '0') + random_digits(random, 1 + random() % 3, false);
  }
  return number;
}

// simdjson 3.0.1's two parsers read numbers by different code, and the
// chain's misread long fractions and refused long exponents: on these the
// fast lane and the chain must give the same bits (or both refuse).
TEST(SpillDecoder, RandomLongNumbersAreReadAsTheChainReadsThem) {
  // The fixed seed makes a failing number come up again on the next run.
  std::mt19937_64 random(20261221);
  for (int i = 0; i < 20000; ++i) {
    const std::string number = random_number(random);
    SCOPED_TRACE(number);
    const std::string text =
        R"({"recon_events": [{"qxt_event": {"mother": {"plane_density": )" + number + "}}}]}";
    const std::unique_ptr<Data> fast = try_decode_spill(text);
    const std::string chain = chain_outcome(text);
    // A number the fast lane takes must also be one the chain accepts, otherwise chain would hold
    // an error text here. If it declines, decode_spill must still arrive at the chain's outcome.
    if (fast) {
      ASSERT_EQ(chain, dump_data(*fast));
    } else {
      ASSERT_EQ(chain, decoder_outcome(text));
    }
  }
}

// A spill of n copies of the example's mother, about 500 bytes each.
std::string spill_of(std::size_t n_events) {
  std::string events;
  const std::string event =
      std::string(R"({"qxt_event": {"mother": )") + spill_json_cases::particle_example() + "}}";
  // The separator goes before every event but the first, as JSON allows no trailing comma; zero
  // events give an empty list.
  for (std::size_t i = 0; i < n_events; ++i) events += (i ? ", " : "") + event;
  return R"({"daq_event_type": "physics_event", "recon_events": [)" + events + "]}";
}

TEST(SpillDecoder, ParserKeepsItsBuffersOnlyUpToTheWorkingSize) {
  const std::string medium = spill_of(600);
  const std::string large = spill_of(3000);
  // These two guards keep the sizes on either side of the limit; if the example's length changes,
  // adjust the event counts.
  ASSERT_LT(medium.size(), kDecoderWorkingTextBytes);
  ASSERT_GT(large.size(), kDecoderWorkingTextBytes);

  // The order of the calls matters: decoder_capacity reports what earlier decodes on this thread
  // left behind.
  ASSERT_NE(nullptr, try_decode_spill(medium));
  EXPECT_GE(decoder_capacity(), medium.size()) << "the buffers of a medium text are kept";
  ASSERT_NE(nullptr, try_decode_spill(large));
  EXPECT_EQ(0u, decoder_capacity()) << "the buffers of a large text are given back";
  // Dropping the last character removes the closing brace, so a text that is still large fails to
  // parse.
  EXPECT_EQ(nullptr, try_decode_spill(large.substr(0, large.size() - 1)));
  EXPECT_EQ(0u, decoder_capacity()) << "also when the text is declined";
  // After the buffers were given back, the parser must be able to allocate again for a small text.
  ASSERT_NE(nullptr, try_decode_spill("{}"));
  EXPECT_LE(decoder_capacity(), kDecoderWorkingTextBytes);
}

TEST(SpillDecoder, ThreadsDecodeAtTheSameTime) {
  const std::string text = spill_of(200);
  const std::string expected = chain_outcome(text);
  std::vector<std::string> dumps(6);
  std::vector<std::thread> threads;
  // dumps has its full size before any thread starts, so these references stay valid, and each
  // thread writes only its own element.
  for (std::string& dump : dumps) {
    threads.emplace_back([&text, &dump] {
      for (int round = 0; round < 5; ++round) {
        const std::unique_ptr<Data> data = try_decode_spill(text);
        // "declined" can never equal a dump, so a refusal in the last round shows up in the
        // comparison below.
        dump = data ? dump_data(*data) : "declined";
      }
    });
  }
  // All threads are joined before the dumps are read, so the comparison needs no lock.
  for (std::thread& thread : threads) thread.join();
  for (const std::string& dump : dumps) EXPECT_EQ(expected, dump);
}

}  // namespace
}  // namespace ZOLT
