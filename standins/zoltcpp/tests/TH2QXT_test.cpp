/*
 * Checks the axes of TH2QXT's histogram, the bins that Fill counts in, and that the histogram
 * stays readable after its TH2QXT is destroyed.
 */
#include <string>

#include <gtest/gtest.h>

#include "TH2.h"
#include "core/plots/TH2QXT.hh"

namespace ZOLT {
namespace {

TEST(TH2QXT, BinsPlanesOnXAndBarsOnY) {
  const TH2QXT map("qxt_binning", "Hits");
  const TH2F* hist = map.GetHistogram();
  ASSERT_NE(nullptr, hist);
  EXPECT_STREQ("qxt_binning", map.GetName());
  EXPECT_STREQ("Hits", hist->GetTitle());
  const struct {
    const char* axis;
    const TAxis* actual;
    int bins;
    double high;
    const char* title;
  } cases[] = {
      {"x", hist->GetXaxis(), 48, 48., "Plane ID"},
      {"y", hist->GetYaxis(), 60, 60., "Bar ID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.axis);
    EXPECT_EQ(c.bins, c.actual->GetNbins());
    EXPECT_EQ(0., c.actual->GetXmin());
    EXPECT_EQ(c.high, c.actual->GetXmax());
    EXPECT_STREQ(c.title, c.actual->GetTitle());
  }
}

// Each plane and bar has its own bin: plane p, bar b lands in bin (p+1, b+1).
TEST(TH2QXT, FillCountsThePlaneAndBar) {
  TH2QXT map("qxt_fill", "Hits");
  map.Fill(3, 17);
  map.Fill(3, 17);
  // The last plane and bar with a bin of their own, since ROOT excludes an axis's upper edge, here
  // 48 and 60.
  map.Fill(47, 59);
  map.Fill(0, 0);
  const TH2F* hist = map.GetHistogram();
  EXPECT_EQ(2., hist->GetBinContent(4, 18));
  EXPECT_EQ(1., hist->GetBinContent(48, 60));
  EXPECT_EQ(1., hist->GetBinContent(1, 1));
  // The neighbouring bin, for bar 16, must stay empty; an index off by one would show here.
  EXPECT_EQ(0., hist->GetBinContent(4, 17));
  EXPECT_EQ(4., hist->GetEntries());
}

TEST(TH2QXT, HistogramOutlivesTheWrapper) {
  TH2F* hist = nullptr;
  {
    TH2QXT map("qxt_outlives", "Hits");
    map.Fill(1, 1);
    hist = map.GetHistogram();
  }
  // By now map's destructor has run, so it must not have deleted the histogram.
  EXPECT_EQ(1., hist->GetBinContent(2, 2));
}

}  // namespace
}  // namespace ZOLT
