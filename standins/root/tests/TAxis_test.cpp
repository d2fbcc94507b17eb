/*
 * Checks how an axis maps values to bins, where edges and centres lie, which drawing attributes it
 * starts with and that zero bins are refused. Bins 1 to N cover the range, with 0 as underflow and
 * N + 1 as overflow.
 */
#include "TAxis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

struct FindBinCase {
  const char* what;
  double x;
  int bin;
};

TEST(TAxis, FindBinPlacesEveryKindOfValue) {
  TAxis axis(10, 0., 100.);
  const double inf = std::numeric_limits<double>::infinity();
  // Ten bins over 0 to 100 are 10 wide, so 15 falls in bin 1 + floor(15 / 10) = 2. A value on an
  // inner edge belongs to the bin above it, so 20 gives 3.
  const FindBinCase cases[] = {
      {"below the range is underflow", -0.5, 0},
      {"lower edge is the first bin", 0., 1},
      {"inside a bin", 15., 2},
      {"an inner edge opens the next bin", 20., 3},
      {"just below the upper edge is the last bin", 99.999, 10},
      {"upper edge is overflow", 100., 11},
      {"above the range is overflow", 1e9, 11},
      {"NaN is overflow", std::nan(""), 11},
      {"+inf is overflow", inf, 11},
      {"-inf is underflow", -inf, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(axis.FindBin(c.x), c.bin);
    EXPECT_EQ(axis.FindFixBin(c.x), c.bin);
  }
}

TEST(TAxis, UpperEdgeJustAboveOneKeepsOneInTheLastBin) {
  // Each bin is 1.0001 / 20 = 0.050005 wide, so 1.0 lies 19.998 widths in and stays in bin 20.
  // With an upper edge of exactly 1 it would be overflow.
  TAxis axis(20, 0., 1.0001);
  EXPECT_EQ(axis.FindBin(1.0), 20);
}

TEST(TAxis, BinEdgesAndCentres) {
  TAxis axis(4, -2., 2.);
  EXPECT_DOUBLE_EQ(axis.GetBinWidth(1), 1.);
  EXPECT_DOUBLE_EQ(axis.GetBinLowEdge(1), -2.);
  EXPECT_DOUBLE_EQ(axis.GetBinUpEdge(4), 2.);
  // Bin 3 spans 0 to 1.
  EXPECT_DOUBLE_EQ(axis.GetBinCenter(3), 0.5);
  EXPECT_DOUBLE_EQ(axis.GetBinLowEdge(0), -3.);  // the underflow extends the binning below
}

TEST(TAxis, AttributeDefaultsAreTheModernStyle) {
  TAxis axis(1, 0., 1.);
  EXPECT_EQ(axis.GetNdivisions(), 510);
  EXPECT_EQ(axis.GetLabelFont(), 42);
  EXPECT_FLOAT_EQ(axis.GetLabelOffset(), 0.005f);
  EXPECT_FLOAT_EQ(axis.GetLabelSize(), 0.035f);
  EXPECT_FLOAT_EQ(axis.GetTickLength(), 0.03f);
  EXPECT_FLOAT_EQ(axis.GetTitleOffset(), 1.f);
  EXPECT_FLOAT_EQ(axis.GetTitleSize(), 0.035f);
  EXPECT_EQ(axis.GetTitleFont(), 42);
  EXPECT_EQ(axis.GetAxisColor(), 1);
  EXPECT_EQ(axis.GetLabelColor(), 1);
  EXPECT_EQ(axis.GetTitleColor(), 1);
}

TEST(TAxis, NoBinsIsRefused) { EXPECT_THROW(TAxis(0, 0., 1.), std::invalid_argument); }

}  // namespace
