/*
 * Checks what a legend stores for each entry, how a header is kept, and what happens when a listed
 * object dies. Entries are read back through the legend's list of primitives, whose order is the
 * order of adding. The legend refers to the objects rather than owning them, so the tests keep or
 * delete them themselves.
 */
#include "TLegend.h"

#include <gtest/gtest.h>

#include "TH1.h"
#include "TLine.h"

namespace {

TEST(TLegend, EntriesKeepObjectLabelAndOptionInOrder) {
  TH1F primary("leg_primary", "Primary title", 2, 0., 2.);
  TH1F secondary("leg_secondary", "Secondary title", 2, 0., 2.);
  // Set before AddEntry, so the entry can pick up colour 2 from the histogram; the primary is left
  // at its default, 1.
  secondary.SetLineColor(2);
  TLegend legend(0.65, 0.7, 0.88, 0.88, "", "brNDC");
  TLegendEntry* first = legend.AddEntry(&primary, "Primary", "l");
  // The label expected for this entry is the histogram's title, not its name.
  legend.AddEntry(&secondary, "", "lp");

  TList* entries = legend.GetListOfPrimitives();
  ASSERT_EQ(entries->GetSize(), 2);
  EXPECT_EQ(entries->First(), first);
  const struct {
    TObject* obj;
    const char* label;
    const char* option;
    Color_t lineColor;
  } expected[] = {{&primary, "Primary", "l", 1}, {&secondary, "Secondary title", "lp", 2}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    auto* entry = static_cast<TLegendEntry*>(entries->At(i));
    EXPECT_EQ(entry->GetObject(), expected[i].obj);
    EXPECT_STREQ(entry->GetLabel(), expected[i].label);
    EXPECT_STREQ(entry->GetOption(), expected[i].option);
    EXPECT_EQ(entry->GetLineColor(), expected[i].lineColor);
  }
  EXPECT_EQ(legend.GetHeader(), nullptr);
  EXPECT_DOUBLE_EQ(legend.GetX1NDC(), 0.65);
  EXPECT_DOUBLE_EQ(legend.GetY2NDC(), 0.88);
  EXPECT_EQ(legend.GetNColumns(), 1);
}

TEST(TLegend, HeaderIsAFirstEntry) {
  TLegend legend(0.1, 0.1, 0.3, 0.3, "Runs");
  TLine line;
  legend.AddEntry(&line, "a line", "l");
  // One AddEntry call yet two entries: the header takes the first place in the list, marked by
  // option "h".
  ASSERT_EQ(legend.GetListOfPrimitives()->GetSize(), 2);
  EXPECT_STREQ(legend.GetHeader(), "Runs");
  EXPECT_STREQ(static_cast<TLegendEntry*>(legend.GetListOfPrimitives()->First())->GetOption(), "h");
}

TEST(TLegend, EntryForgetsADeletedObject) {
  TLegend legend(0.1, 0.1, 0.3, 0.3);
  TH1F* h = new TH1F("leg_deleted", "t", 2, 0., 2.);
  TLegendEntry* entry = legend.AddEntry(h, "gone", "l");
  // The entry outlives the histogram here, so it has to drop its pointer or GetObject() would
  // return a dangling one.
  delete h;
  EXPECT_EQ(entry->GetObject(), nullptr);
}

}  // namespace
