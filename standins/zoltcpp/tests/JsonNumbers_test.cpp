/*
 * Checks the reader of JSON number tokens: which spellings it takes, how it treats values outside
 * the range of a double, and how far a run of number characters reaches.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "standins/zoltcpp/src/JsonNumbers.hh"

namespace {

// std::from_chars, which does the rounding, takes spellings JSON does not.
TEST(JsonNumbers, OnlyJsonsGrammarIsRead) {
  // from_chars alone would take "01", "1." and "inf", and would read "1.5.3" as 1.5 and stop
  // there, so the whole token has to be checked.
  const char* const refused[] = {
      "",    "-",     "+1",  "01",   "-01",  "00.5", "1.",   ".5",    "-.5",  "1.e5",
      "1e",  "1e+",   "1e-", "1E+-1", "1.5.3", "1e5e5", "inf", "-inf", "nan", "Infinity",
      "0x10", "1,5",  " 1",  "1 ",   "1f",   "1e5.5", "--1", "1-",    "e5",   "\xd9\xa1",
  };
  for (const char* token : refused) {
    SCOPED_TRACE(token);
    double value = 12345.;
    EXPECT_FALSE(JsonWrapper::ReadNumber(token, &value));
    EXPECT_EQ(12345., value) << "a refused token must leave the value alone";
  }
  const struct {
    const char* token;
    double value;
  } read[] = {
      {"0", 0.},          {"-0", -0.},        {"7", 7.},          {"-12.5e-1", -1.25},
      {"1E2", 100.},      {"1e+2", 100.},     {"0.0e0", 0.},      {"10.01", 10.01},
  };
  for (const auto& c : read) {
    SCOPED_TRACE(c.token);
    double value = 12345.;
    ASSERT_TRUE(JsonWrapper::ReadNumber(c.token, &value));
    EXPECT_EQ(c.value, value);
    // -0. and 0. compare equal in the line above, so the sign bit is needed to tell them apart.
    EXPECT_EQ(std::signbit(c.value), std::signbit(value));
  }
}

// from_chars reports a result out of range both beyond the largest double and
// below half the smallest subnormal: only the first is refused.
TEST(JsonNumbers, UnderflowIsAZeroOfItsSignAndOverflowIsRefused) {
  // The exponent alone does not decide: 123456789e301 is about 1.2e309, above the largest double
  // of about 1.8e308, and -123456789e-340 is about -1.2e-332, too small even for a subnormal. The
  // exponents of the last two do not fit a 64-bit integer.
  const struct {
    const char* token;
    bool read;
    bool negative;
  } cases[] = {
      {"1e-400", true, false},
      {"-1e-400", true, true},
      {"0.000000000000000000000000000001e-300", true, false},
      {"-123456789e-340", true, true},
      {"1e400", false, false},
      {"-1e400", false, false},
      {"0.0000000000000000000001e335", false, false},
      {"123456789e301", false, false},
      {"1e-99999999999999999999999999999999", true, false},
      {"1e99999999999999999999999999999999", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    double value = 12345.;
    EXPECT_EQ(c.read, JsonWrapper::ReadNumber(c.token, &value));
    if (c.read) {
      EXPECT_EQ(0., value);
      EXPECT_EQ(c.negative, std::signbit(value));
    }
  }
}

// The run gathers characters a number may contain and checks no grammar: "-1.5e+3," gives 7, up to
// the comma, and the jumble in the last case gives 9, up to the quote.
TEST(JsonNumbers, TheRunOfANumberEndsAtTheFirstOtherCharacter) {
  const struct {
    const char* text;
    std::size_t run;
  } cases[] = {
      {"", 0}, {"1", 1}, {"-1.5e+3,", 7}, {"12 ", 2}, {"1x", 1}, {"1]", 1}, {"--..eE++9\"", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.run, JsonWrapper::NumberRunLength(c.text, std::string(c.text).size()));
  }
}

}  // namespace
