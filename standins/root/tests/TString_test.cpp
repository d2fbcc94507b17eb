/*
 * Checks printf-style formatting, including results far longer than a fixed buffer would hold, and
 * the comparison, search and copy operations of the string class.
 */
#include "TString.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TString, FormatFollowsPrintf) {
  EXPECT_STREQ(TString::Format("Match eff.: %.3f", 0.25).Data(), "Match eff.: 0.250");
  EXPECT_STREQ(TString::Format("%d/%s", -1, "x").Data(), "-1/x");
  EXPECT_EQ(TString::Format("%s", "").Length(), 0);
}

TEST(TString, FormatHasNoLengthLimit) {
  const std::string big(100000, 'q');
  const TString formatted = TString::Format("<%s>%d", big.c_str(), 7);
  // 100000 letters plus "<", ">" and "7" make 100003.
  ASSERT_EQ(formatted.Length(), 100003);
  EXPECT_EQ(std::string(formatted.Data()), "<" + big + ">7");
}

TEST(TString, ComparisonAppendAndSearch) {
  TString s("Range");
  s += " [mm]";
  EXPECT_TRUE(s == "Range [mm]");
  EXPECT_TRUE(s == TString("Range [mm]"));
  EXPECT_TRUE(s != "Range");
  EXPECT_EQ(s.Length(), 10);
  EXPECT_TRUE(s.Contains("[mm]"));
  // Positions count from 0: "Range [" takes 0 to 6. A text that is not found gives -1.
  EXPECT_EQ(s.Index("mm"), 7);
  EXPECT_EQ(s.Index("cm"), -1);
  EXPECT_STREQ(static_cast<const char*>(s), "Range [mm]");
  TString copy(s);
  // ToUpper() works in place, so the original stays as it was only if the copy has its own
  // characters.
  copy.ToUpper();
  EXPECT_STREQ(copy.Data(), "RANGE [MM]");
  EXPECT_STREQ(s.Data(), "Range [mm]");
  EXPECT_TRUE(TString(std::string("abc")).EndsWith("bc"));
}

}  // namespace
