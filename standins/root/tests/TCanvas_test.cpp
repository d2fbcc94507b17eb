/*
 * Checks the current-pad rules, draw options, repaint bookkeeping and clean-up of canvases. The
 * tests share the process-wide gPad: making a canvas or calling cd sets it and Draw adds to the
 * pad it points at, so the order of these calls decides where objects land.
 */
#include "TCanvas.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "TH1.h"
#include "TLine.h"
#include "TList.h"
#include "TText.h"

namespace {

// Brings a canvas to a clean state: drawn pads start modified, as in ROOT.
void Settle(TCanvas& canvas) { canvas.Update(); }

TEST(TCanvas, CdMakesTheCanvasCurrentAndReturnsIt) {
  TCanvas a("cd_a", "A", 200, 100);
  TCanvas b("cd_b", "B", 200, 100);
  EXPECT_EQ(gPad, &b) << "a new canvas becomes current";
  EXPECT_EQ(a.cd(), &a);
  EXPECT_EQ(gPad, &a);
  EXPECT_EQ(a.cd(3), nullptr) << "no such sub-pad";
}

TEST(TCanvas, DrawOptionIsThatOfTheCurrentPad) {
  TCanvas a("opt_a", "A", 200, 100);
  TCanvas b("opt_b", "B", 200, 100);
  // Declared after the canvases, so the line and the text are destroyed first and leave the
  // primitive lists while those still exist.
  TLine line(0, 0, 1, 1);
  TText text(0.5, 0.5, "t");
  a.cd();
  line.Draw("L");
  text.Draw();
  b.cd();
  line.Draw("other");

  struct Case {
    TCanvas* pad;
    TObject* obj;
    const char* option;
  } const cases[] = {{&a, &line, "L"}, {&b, &line, "other"}, {&a, &text, ""}, {&b, &text, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pad->GetName()) + " " + c.obj->ClassName());
    // GetDrawOption searches only the current pad, so cd must come first. The text was never drawn
    // in b and therefore has an empty option there.
    c.pad->cd();
    EXPECT_STREQ(c.obj->GetDrawOption(), c.option);
  }
  TList* primitives = a.GetListOfPrimitives();
  ASSERT_EQ(primitives->GetSize(), 2);
  EXPECT_EQ(primitives->At(0), &line);
  EXPECT_STREQ(primitives->FirstLink()->GetOption(), "L");
  EXPECT_EQ(primitives->FirstLink()->Next()->GetObject(), &text);
}

TEST(TCanvas, UpdateRepaintsOnlyModifiedPadsAndStampsTheirOrder) {
  TCanvas first("upd_first", "t", 200, 100);
  TCanvas second("upd_second", "t", 200, 100);
  TCanvas idle("upd_idle", "t", 200, 100);
  Settle(first);
  Settle(second);
  Settle(idle);
  const Long64_t idleUpdates = idle.GetUpdateCount();
  const ULong64_t idleSerial = idle.GetLastUpdateSerial();

  second.Modified();
  first.Modified();
  // Repaints in the reverse order of construction, so the serials must follow the Update calls and
  // not the age of the canvases.
  second.Update();
  first.Update();
  idle.Update();

  EXPECT_EQ(idle.GetUpdateCount(), idleUpdates) << "an unmodified pad does not repaint";
  EXPECT_EQ(idle.GetLastUpdateSerial(), idleSerial);
  EXPECT_FALSE(first.IsModified());
  EXPECT_GT(first.GetLastUpdateSerial(), second.GetLastUpdateSerial()) << "repainted later";
  const Long64_t firstUpdates = first.GetUpdateCount();
  first.Update();
  EXPECT_EQ(first.GetUpdateCount(), firstUpdates) << "a repaint clears the mark";
}

TEST(TCanvas, ModifiedSignalIsEmittedOnlyWhenTheMarkWasClear) {
  TCanvas canvas("signal", "t", 200, 100);
  Settle(canvas);
  const Long64_t before = canvas.GetModifiedSignalCount();
  // Only this call finds the mark clear and is counted. The second call and the Draw find it set,
  // so the total rises by 1 and not by 3.
  canvas.Modified();
  canvas.Modified();
  TLine line(0, 0, 1, 1);
  line.Draw();  // drawing marks the pad too
  EXPECT_EQ(canvas.GetModifiedSignalCount(), before + 1);
  EXPECT_TRUE(canvas.IsModified());
  canvas.Update();
  line.Draw();
  EXPECT_EQ(canvas.GetModifiedSignalCount(), before + 2) << "drawing on a repainted pad marks it again";
  canvas.Modified(kFALSE);
  EXPECT_FALSE(canvas.IsModified());
}

TEST(TCanvas, DeletedPrimitiveLeavesThePad) {
  TCanvas canvas("cleanup", "t", 200, 100);
  TLine* line = new TLine(0, 0, 1, 1);
  TLine kept(0, 0, 1, 1);
  line->Draw();
  kept.Draw();
  // Draw set kMustCleanup on the line, so its destructor asks gROOT to remove it from the
  // canvases. Without that, the list would keep a dangling pointer.
  delete line;
  ASSERT_EQ(canvas.GetListOfPrimitives()->GetSize(), 1);
  EXPECT_EQ(canvas.GetListOfPrimitives()->First(), &kept);
}

TEST(TCanvas, DestroyedCurrentCanvasIsNoLongerCurrent) {
  {
    TCanvas canvas("gone", "t", 200, 100);
    ASSERT_EQ(gPad, &canvas);
  }
  // The destructor sets gPad to null and does not fall back to another canvas.
  EXPECT_EQ(gPad, nullptr);
}

TEST(TCanvas, WindowSizeAndPadDefaults) {
  TCanvas canvas("sizes", "Sizes", 1200, 600);
  EXPECT_EQ(canvas.GetWindowWidth(), 1200u);
  EXPECT_EQ(canvas.GetWindowHeight(), 600u);
  // The canvas area is the window less 4 in width and 28 in height: 1200 - 4 = 1196 and 600 - 28 =
  // 572.
  EXPECT_EQ(canvas.GetWw(), 1196u);
  EXPECT_EQ(canvas.GetWh(), 572u);
  EXPECT_STREQ(canvas.GetTitle(), "Sizes");
  EXPECT_FLOAT_EQ(canvas.GetLeftMargin(), 0.1f);
  EXPECT_FLOAT_EQ(canvas.GetRightMargin(), 0.1f);
  EXPECT_FLOAT_EQ(canvas.GetBottomMargin(), 0.1f);
  EXPECT_FLOAT_EQ(canvas.GetTopMargin(), 0.1f);
  EXPECT_EQ(canvas.GetFillColor(), 0);
}

TEST(TCanvas, SaveAsRefusesUnknownFormats) {
  TCanvas canvas("save", "t", 200, 100);
  try {
    canvas.SaveAs("picture.png");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("format not supported"), std::string::npos) << e.what();
  }
}

}  // namespace
