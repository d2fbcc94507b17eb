/*
 * Checks the global registry: the batch flag, the lists of canvases and histograms, and the
 * current pad. These are shared by every test in the process, so a test that changes the flag or
 * gPad affects the ones run after it. Objects enter the registry when constructed and leave it
 * when deleted.
 */
#include "TROOT.h"

#include <gtest/gtest.h>

#include "TCanvas.h"
#include "TH1.h"
#include "TH2.h"

namespace {

TEST(TROOT, BatchFlagStartsOffAndToggles) {
  // Static, so the flag is read only on the first run; a repeat in the same process still checks
  // the starting value.
  static const bool initial = gROOT->IsBatch();
  EXPECT_FALSE(initial);
  gROOT->SetBatch();
  EXPECT_TRUE(gROOT->IsBatch());
  gROOT->SetBatch(kFALSE);
  EXPECT_FALSE(gROOT->IsBatch());
}

TEST(TROOT, TwoCanvasesAndHistogramsOfOneNameBothStayAlive) {
  // Made with new and never deleted, as the reducer does: the registry keeps them reachable.
  TCanvas* first = new TCanvas("twins", "first", 300, 200);
  TH1F* firstHist = new TH1F("twin_hist", "first", 2, 0., 2.);
  firstHist->Draw();
  // A new canvas becomes the current pad, so the order of these lines decides which canvas each
  // Draw() lands on.
  TCanvas* second = new TCanvas("twins", "second", 300, 200);
  TH1F* secondHist = new TH1F("twin_hist", "second", 2, 0., 2.);
  secondHist->Draw();
  // Filled after both exist: a second histogram sharing the first one's bins would show 1 instead
  // of 0 below.
  firstHist->Fill(0.5);

  EXPECT_STREQ(first->GetTitle(), "first");
  EXPECT_EQ(first->GetListOfPrimitives()->First(), firstHist);
  EXPECT_EQ(second->GetListOfPrimitives()->First(), secondHist);
  EXPECT_DOUBLE_EQ(firstHist->GetBinContent(1), 1.);
  EXPECT_DOUBLE_EQ(secondHist->GetBinContent(1), 0.);
  TList* canvases = gROOT->GetListOfCanvases();
  EXPECT_NE(canvases->FindObject(first), nullptr);
  EXPECT_NE(canvases->FindObject(second), nullptr);
  EXPECT_NE(gROOT->GetList()->FindObject(firstHist), nullptr);
  EXPECT_NE(gROOT->GetList()->FindObject(secondHist), nullptr);
}

TEST(TROOT, DeletedObjectsLeaveTheRegistry) {
  TCanvas* canvas = new TCanvas("short_lived", "t", 300, 200);
  TH2F* hist = new TH2F("short_lived_hist", "t", 2, 0., 2., 2, 0., 2.);
  hist->Draw("COLZ");
  // The canvas still lists the histogram at this point, so deletion must remove it from the pad as
  // well as from the registry.
  delete hist;
  EXPECT_EQ(canvas->GetListOfPrimitives()->GetSize(), 0);
  EXPECT_EQ(gROOT->GetList()->FindObject(static_cast<TObject*>(hist)), nullptr);
  delete canvas;
  EXPECT_EQ(gROOT->GetListOfCanvases()->FindObject(static_cast<TObject*>(canvas)), nullptr);
}

TEST(TROOT, DrawingWithoutAPadMakesTheDefaultCanvas) {
  // With no current pad, Draw() has to create one; a pad left by an earlier test would hide that.
  gPad = nullptr;
  TH1F* hist = new TH1F("no_pad", "t", 2, 0., 2.);
  hist->Draw();
  ASSERT_NE(gPad, nullptr);
  EXPECT_STREQ(gPad->GetName(), "c1");
  EXPECT_EQ(gPad->GetListOfPrimitives()->First(), hist);
}

}  // namespace
