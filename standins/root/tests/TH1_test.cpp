/*
 * Checks one-dimensional histograms: how fills reach the bins, the entry count and the running
 * sums, and how reset, copying, weights, titles and drawing behave. Fill returns the bin it used,
 * with 0 for underflow and one past the last bin for overflow.
 */
#include "TH1.h"

#include <gtest/gtest.h>

#include <cmath>

#include "TCanvas.h"
#include "TList.h"

namespace {

TEST(TH1F, EveryFillCountsAsEntryButOnlyInRangeFillsEnterTheSums) {
  TH1F h("entries", "t", 10, 0., 10.);
  EXPECT_EQ(h.Fill(-1.), 0);
  EXPECT_EQ(h.Fill(10.), 11);
  EXPECT_EQ(h.Fill(std::nan("")), 11);
  EXPECT_EQ(h.Fill(2.5), 3);
  EXPECT_EQ(h.Fill(2.5), 3);

  EXPECT_DOUBLE_EQ(h.GetEntries(), 5.);
  EXPECT_DOUBLE_EQ(h.GetBinContent(0), 1.);
  EXPECT_DOUBLE_EQ(h.GetBinContent(11), 2.);
  EXPECT_DOUBLE_EQ(h.GetBinContent(3), 2.);
  Double_t stats[TH1::kNstat] = {};
  h.GetStats(stats);
  // Only the two fills at 2.5 are in range, so the sums are 2 * 2.5 = 5 and 2 * 6.25 = 12.5,
  // although all five fills count as entries.
  EXPECT_DOUBLE_EQ(stats[0], 2.);     // sumw
  EXPECT_DOUBLE_EQ(stats[1], 2.);     // sumw2
  EXPECT_DOUBLE_EQ(stats[2], 5.);     // sumwx
  EXPECT_DOUBLE_EQ(stats[3], 12.5);   // sumwx2
  EXPECT_DOUBLE_EQ(h.GetMean(), 2.5);
}

TEST(TH1F, GetMaximumIsTheLargestInRangeContent) {
  TH1F h("maximum", "t", 4, 0., 4.);
  EXPECT_DOUBLE_EQ(h.GetMaximum(), 0.) << "an empty histogram";
  for (int i = 0; i < 5; ++i) h.Fill(-1.);  // underflow must not count
  h.Fill(1.5);
  h.Fill(2.5);
  h.Fill(2.5);
  EXPECT_DOUBLE_EQ(h.GetMaximum(), 2.);
  // The bins hold 0, 1, 2 and 0. The cap of 2 drops the third, which leaves 1.
  EXPECT_DOUBLE_EQ(h.GetMaximum(2.), 1.) << "a cap excludes contents at or above it";
  // A maximum set by hand is returned in place of the computed one.
  h.SetMaximum(7.);
  EXPECT_DOUBLE_EQ(h.GetMaximum(), 7.);
}

TEST(TH1F, ResetClearsContentsEntriesAndSums) {
  TH1F h("reset", "t", 4, 0., 4.);
  h.Sumw2();
  h.Fill(-3.);
  h.Fill(1.5, 2.);
  h.Reset();
  for (int bin = 0; bin < h.GetNcells(); ++bin) EXPECT_DOUBLE_EQ(h.GetBinContent(bin), 0.) << bin;
  EXPECT_DOUBLE_EQ(h.GetEntries(), 0.);
  EXPECT_DOUBLE_EQ(h.GetBinError(2), 0.);
  // Starting from ones makes the check fail if GetStats writes nothing.
  Double_t stats[TH1::kNstat] = {1, 1, 1, 1};
  h.GetStats(stats);
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(stats[i], 0.) << i;
  h.Fill(0.5);
  EXPECT_DOUBLE_EQ(h.GetBinContent(1), 1.) << "the histogram fills again after a reset";
}

TEST(TH1F, WeightedFillsKeepSquaredWeightsWhenAsked) {
  TH1F h("weights", "t", 2, 0., 2.);
  h.Sumw2();
  h.Fill(0.5, 3.);
  h.Fill(0.5, 4.);
  EXPECT_DOUBLE_EQ(h.GetBinContent(1), 7.);
  // The error is the root of the summed squared weights: sqrt(9 + 16) = 5.
  EXPECT_DOUBLE_EQ(h.GetBinError(1), 5.);
  EXPECT_DOUBLE_EQ(h.GetEntries(), 2.);
}

TEST(TH1F, TitleWithSemicolonsSetsAxisTitles) {
  TH1F h("titles", "main;x title;y title", 2, 0., 2.);
  EXPECT_STREQ(h.GetTitle(), "main");
  EXPECT_STREQ(h.GetXaxis()->GetTitle(), "x title");
  EXPECT_STREQ(h.GetYaxis()->GetTitle(), "y title");
}

TEST(TH1F, CopyIsDeepAndIndependent) {
  TH1F original("copied", "t", 3, 0., 3.);
  original.Fill(0.5);
  TH1F copy(original);
  copy.Fill(0.5);
  copy.GetXaxis()->SetTitle("copy only");
  EXPECT_DOUBLE_EQ(original.GetBinContent(1), 1.);
  EXPECT_DOUBLE_EQ(copy.GetBinContent(1), 2.);
  EXPECT_STREQ(original.GetXaxis()->GetTitle(), "");
  EXPECT_STREQ(copy.ClassName(), "TH1F");
}

TEST(TH1F, DrawWithoutSameReplacesThePadContents) {
  TCanvas canvas("draw_same", "t", 400, 300);
  TH1F first("first", "t", 2, 0., 2.);
  TH1F second("second", "t", 2, 0., 2.);
  first.Draw();
  second.Draw("SAME");
  ASSERT_EQ(canvas.GetListOfPrimitives()->GetSize(), 2);
  // Without "same" in the option the pad is emptied first, so first disappears and second, which
  // was already listed, is there just once.
  second.Draw("hist");
  ASSERT_EQ(canvas.GetListOfPrimitives()->GetSize(), 1);
  EXPECT_EQ(canvas.GetListOfPrimitives()->First(), &second);
}

}  // namespace
