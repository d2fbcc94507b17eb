/*
 * Checks how a two-dimensional histogram numbers its cells, which fills reach its running sums and
 * how it treats indices outside the axes. Each test builds its own small histogram, so none
 * depends on another's fills. Expected numbers are worked out by hand from the axis sizes.
 */
#include "TH2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace {

struct Fill2DCase {
  const char* what;
  double x, y;
  int binx, biny;
};

TEST(TH2F, GlobalBinIsXPlusRowTimesRowLength) {
  TH2F h("layout", "t", 8, 0., 8., 6, 0., 3.);
  // Each axis has an underflow and an overflow bin besides its own: (8 + 2) * (6 + 2) = 80.
  ASSERT_EQ(h.GetNcells(), 10 * 8);
  const Fill2DCase cases[] = {
      {"inner cell", 1.5, 2.25, 2, 5},
      {"x underflow", -1., 0.1, 0, 1},
      {"y overflow", 3.5, 3., 4, 7},
      {"NaN in y goes to the y overflow", 0.5, std::nan(""), 1, 7},
      {"both underflow", -1., -1., 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A row is 10 cells long, so the inner cell (2, 5) is 2 + 10 * 5 = 52.
    const int global = c.binx + 10 * c.biny;
    EXPECT_EQ(h.GetBin(c.binx, c.biny), global);
    const double before = h.GetBinContent(global);
    EXPECT_EQ(h.Fill(c.x, c.y), global);
    EXPECT_DOUBLE_EQ(h.GetBinContent(global), before + 1.);
    EXPECT_DOUBLE_EQ(h.GetBinContent(c.binx, c.biny), before + 1.);
  }
  // Entries count all five fills, in range or not.
  EXPECT_DOUBLE_EQ(h.GetEntries(), 5.);
  EXPECT_DOUBLE_EQ(h.GetMaximum(), 1.) << "only the inner cell is in range";
}

TEST(TH2F, SumsTakeOnlyInRangeFills) {
  TH2F h("sums2d", "t", 2, 0., 2., 2, 0., 2.);
  h.Fill(0.5, 1.5);
  h.Fill(1.5, 0.5);
  // Past the x axis's end at 2, so it must leave every sum below unchanged.
  h.Fill(5., 0.5);
  Double_t stats[TH1::kNstat] = {};
  h.GetStats(stats);
  EXPECT_DOUBLE_EQ(stats[0], 2.);
  EXPECT_DOUBLE_EQ(stats[2], 2.);    // sumwx
  EXPECT_DOUBLE_EQ(stats[4], 2.);    // sumwy
  EXPECT_DOUBLE_EQ(stats[5], 2.5);   // sumwy2
  EXPECT_DOUBLE_EQ(stats[6], 1.5);   // sumwxy
  h.Reset();
  h.GetStats(stats);
  for (int i = 0; i < 7; ++i) EXPECT_DOUBLE_EQ(stats[i], 0.) << i;
}

TEST(TH2F, BinClampingAndOneCoordinateFill) {
  TH2F h("clamp", "t", 3, 0., 3., 2, 0., 2.);
  // -5 becomes 0 and 99 becomes the y overflow 3; a row holds 3 + 2 = 5 cells, giving 15.
  EXPECT_EQ(h.GetBin(-5, 99), 0 + 5 * 3) << "indices clamp to under/overflow";
  EXPECT_THROW(h.Fill(1.), std::logic_error);
  EXPECT_EQ(h.GetDimension(), 2);
}

}  // namespace
