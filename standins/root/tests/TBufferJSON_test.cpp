/*
 * Builds two sample canvases, converts them to JSON text and checks the parsed result: types,
 * options, bin contents, references, odd numbers and file output. Each fixture test starts from a
 * new Scene made by MakeScene. References are followed through the raw text, where ResolveRef
 * counts objects with NumberedObjectOffsets and parses the one it lands on. Some tests also check
 * that writing leaves the drawn objects as they were.
 */
#include "TBufferJSON.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "TCanvas.h"
#include "TH1.h"
#include "TH2.h"
#include "TLegend.h"
#include "TLine.h"
#include "TText.h"

namespace {

// Throws on malformed text, so a broken document fails the test with the parser's own message
// instead of showing up later as missing members.
Json::Value Parse(const std::string& text) {
  Json::CharReaderBuilder builder;
  Json::Value root;
  std::string errors;
  std::istringstream in(text);
  if (!Json::parseFromStream(builder, in, &root, &errors)) throw std::runtime_error("bad JSON: " + errors);
  return root;
}

// A file that cannot be opened gives an empty string, so the caller sees a mismatch and not an
// exception.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Start offsets of the objects JSROOT numbers, in text order: every '{' outside strings,
// except the {"$ref":N} objects themselves.
std::vector<size_t> NumberedObjectOffsets(const std::string& text) {
  std::vector<size_t> offsets;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // Skipping the character after a backslash keeps an escaped quote from ending the string
      // early, which would make later braces inside strings count as objects.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' && text.compare(i, 8, "{\"$ref\":") != 0) {
      // The comparison covers exactly the eight characters that open a reference, so it relies on
      // the text having no space between the brace and the key.
      offsets.push_back(i);
    }
  }
  return offsets;
}

// The object that JSROOT's reference number `number` resolves to, parsed on its own.
Json::Value ResolveRef(const std::string& text, int number) {
  const std::vector<size_t> offsets = NumberedObjectOffsets(text);
  if (number < 0 || size_t(number) >= offsets.size()) throw std::out_of_range("no such object");
  // Starts on the object's own brace and counts depth until it is back at 0, which leaves end on
  // the matching closing brace. Braces inside strings are skipped by the same rules as in
  // NumberedObjectOffsets.
  size_t end = offsets[size_t(number)];
  int depth = 0;
  bool inString = false;
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (inString) {
      if (c == '\\') ++end;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      break;
    }
  }
  // The + 1 takes in the closing brace: an object starting at 10 with end at 25 is 16 characters
  // long. References nested inside it stay unresolved.
  return Parse(text.substr(offsets[size_t(number)], end + 1 - offsets[size_t(number)]));
}

// The two canvases of a typical monitoring page: an overlay with legend, text and lines,
// and a two-dimensional histogram drawn with a palette. Built with new, as the reducer does.
struct Scene {
  TCanvas* overlay;
  TCanvas* density;
  TH1F* primary;
  TH1F* secondary;
  TH2F* chi2;
  TLegend* legend;
  TText* text;
};

// The tests rely on the exact fill values and on the order of the Draw calls, which sets the
// positions they index in fPrimitives. Changing either means changing the expected numbers too.
Scene MakeScene() {
  Scene s;
  s.overlay = new TCanvas("json_overlay", "QXT range", 1600, 1200);
  s.density = new TCanvas("json_density", "QXT chi2 vs density", 1200, 600);
  s.primary = new TH1F("json_primary", "QXT range", 10, 0., 1000.);
  s.primary->GetXaxis()->SetTitle("Range [mm]");
  s.primary->SetLineWidth(2);
  s.secondary = new TH1F("json_secondary", "QXT range", 10, 0., 1000.);
  s.secondary->SetLineColor(2);
  s.chi2 = new TH2F("json_chi2", "Normalised #chi^{2}", 4, 0., 1.0001, 3, 0., 3.);
  s.chi2->GetYaxis()->SetTitle("log_{10}(1+#hat{#chi}^{2})");
  s.legend = new TLegend(0.65, 0.7, 0.88, 0.88, "", "brNDC");
  s.legend->AddEntry(s.primary, "Primary", "l");
  s.legend->AddEntry(s.secondary, "Secondary", "l");
  s.text = new TText();
  s.text->SetTextAlign(32);
  TLine* cutUp = new TLine(0.5, 0., 0.5, 1.);
  TLine* cutAcross = new TLine(0.5, 1., 1., 1.);
  cutUp->SetLineWidth(2);

  // With bins 100 wide, -5 is underflow and 1000 is overflow. The other four values land in bins
  // 1, 2, 2 and 10, so the maximum is 2.
  for (double x : {-5., 50., 150., 150., 999., 1000.}) s.primary->Fill(x);
  s.secondary->Fill(450.);
  s.chi2->Fill(0.1, 0.5);
  s.chi2->Fill(0.9, 2.5);
  s.chi2->Fill(0.9, 2.5);
  s.chi2->Fill(-1., 9.);
  // Has to follow the fills, because the height comes from the current maximum: 0.65 * 2 = 1.3.
  s.text->SetText(950., 0.65 * s.primary->GetMaximum(), TString::Format("Match eff.: %.3f", 0.25));

  // Draw adds to whichever pad is current, so cd must come before each group of Draw calls.
  // Without this one the histograms would go to the density canvas, which was made last.
  s.overlay->cd();
  s.primary->Draw();
  s.secondary->Draw("same");
  s.legend->Draw();
  s.text->Draw();
  s.density->cd();
  s.chi2->Draw("COLZ");
  cutUp->Draw();
  cutAcross->Draw();
  return s;
}

// The process id in the name keeps test processes that run at the same time from writing to each
// other's files.
std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "/root_standin_" + std::to_string(getpid()) + "_" + name;
}

class TBufferJSONTest : public ::testing::Test {
 protected:
  // Runs before each test on a new fixture, so changes that one test makes to its histograms or
  // text do not reach the next.
  void SetUp() override { scene = MakeScene(); }
  Scene scene;
};

TEST_F(TBufferJSONTest, OverlayCanvasHoldsItsPrimitivesInDrawOrder) {
  const Json::Value canvas = Parse(TBufferJSON::ConvertToJSON(scene.overlay).Data());
  EXPECT_EQ(canvas["_typename"].asString(), "TCanvas");
  EXPECT_EQ(canvas["fName"].asString(), "json_overlay");
  // The canvas area is smaller than the window asked for: 1600 - 4 = 1596 and 1200 - 28 = 1172.
  EXPECT_EQ(canvas["fCw"].asInt(), 1596);
  EXPECT_EQ(canvas["fCh"].asInt(), 1172);
  EXPECT_EQ(canvas["fFillStyle"].asInt(), 1001);
  const Json::Value& list = canvas["fPrimitives"];
  EXPECT_EQ(list["_typename"].asString(), "TList");
  const struct {
    const char* typeName;
    const char* option;
  } expected[] = {{"TH1F", ""}, {"TH1F", "same"}, {"TLegend", ""}, {"TText", ""}};
  // The two arrays run in parallel: option i belongs to object i, so they must have the same
  // length.
  ASSERT_EQ(list["arr"].size(), 4u);
  ASSERT_EQ(list["opt"].size(), 4u);
  for (Json::ArrayIndex i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list["arr"][i]["_typename"].asString(), expected[i].typeName);
    EXPECT_EQ(list["opt"][i].asString(), expected[i].option);
  }
  const Json::Value& text = list["arr"][3];
  EXPECT_EQ(text["fTitle"].asString(), "Match eff.: 0.250");
  EXPECT_DOUBLE_EQ(text["fX"].asDouble(), 950.);
  EXPECT_DOUBLE_EQ(text["fY"].asDouble(), 1.3);
  EXPECT_EQ(text["fTextAlign"].asInt(), 32);
}

TEST_F(TBufferJSONTest, HistogramsCarryAllBinsAxesAndNoStatsBit) {
  const Json::Value canvas = Parse(TBufferJSON::ConvertToJSON(scene.overlay).Data());
  const Json::Value& primary = canvas["fPrimitives"]["arr"][0];
  EXPECT_EQ(primary["fName"].asString(), "json_primary");
  // The bit is expected in the output only; the last check of this test confirms that the
  // histogram itself does not get it.
  EXPECT_EQ(primary["fBits"].asUInt() & TH1::kNoStats, TH1::kNoStats);
  EXPECT_EQ(primary["fLineWidth"].asInt(), 2);
  // All six fills count as entries, but only the four in range enter the sum of weights.
  EXPECT_EQ(primary["fEntries"].asDouble(), 6.);
  EXPECT_EQ(primary["fTsumw"].asDouble(), 4.);
  EXPECT_EQ(primary["fMaximum"].asDouble(), -1111.);
  const Json::Value& bins = primary["fArray"];
  // Ten bins plus underflow at index 0 and overflow at index 11 make 12 cells.
  ASSERT_EQ(bins.size(), 12u);
  const double expected[12] = {1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 1, 1};
  for (Json::ArrayIndex i = 0; i < 12; ++i) EXPECT_EQ(bins[i].asDouble(), expected[i]) << "bin " << i;
  EXPECT_EQ(primary["fXaxis"]["fTitle"].asString(), "Range [mm]");
  EXPECT_EQ(primary["fXaxis"]["fNbins"].asInt(), 10);
  EXPECT_EQ(primary["fXaxis"]["fXmax"].asDouble(), 1000.);
  EXPECT_TRUE(primary["fXaxis"]["fXbins"].isArray());
  // A float 0.035 widened to double would not equal the double 0.035, so this exact comparison
  // holds only if the number is written in short decimal form.
  EXPECT_EQ(primary["fXaxis"]["fLabelSize"].asDouble(), 0.035);
  EXPECT_TRUE(primary["fSumw2"].isArray());
  EXPECT_EQ(primary["fFunctions"]["opt"].size(), 0u);
  EXPECT_FALSE(scene.primary->TestBit(TH1::kNoStats)) << "the writer must not change the histogram";
}

TEST_F(TBufferJSONTest, LegendEntriesReferToTheHistogramsOfTheSameDocument) {
  // The raw text is kept beside the parsed value because reference numbers count objects in text
  // order, which the parsed value does not give.
  const std::string text = TBufferJSON::ConvertToJSON(scene.overlay).Data();
  const Json::Value canvas = Parse(text);
  const Json::Value& entries = canvas["fPrimitives"]["arr"][2]["fPrimitives"]["arr"];
  ASSERT_EQ(entries.size(), 2u);
  const char* names[] = {"json_primary", "json_secondary"};
  for (Json::ArrayIndex i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    const Json::Value& ref = entries[i]["fObject"];
    ASSERT_TRUE(ref.isMember("$ref"));
    // A reference object holds the number and nothing else; a second member would make it look
    // like a normal object.
    ASSERT_EQ(ref.getMemberNames().size(), 1u);
    const Json::Value target = ResolveRef(text, ref["$ref"].asInt());
    EXPECT_EQ(target["_typename"].asString(), "TH1F");
    EXPECT_EQ(target["fName"].asString(), names[i]);
    EXPECT_EQ(entries[i]["fOption"].asString(), "l");
  }
  // Canvas 0, its list 1, the first histogram 2 with axes 3-5 and functions 6: the second is 7.
  EXPECT_EQ(entries[0]["fObject"]["$ref"].asInt(), 2);
  EXPECT_EQ(entries[1]["fObject"]["$ref"].asInt(), 7);
}

TEST_F(TBufferJSONTest, LegendOnACanvasWithoutItsHistogramsRefersToNothing) {
  // A new canvas becomes current, so both Draw calls below go to it without a cd.
  TCanvas* other = new TCanvas("json_other", "t", 400, 300);
  TH1F* ratio = new TH1F("json_ratio", "t", 5, 0., 2.);
  ratio->Draw();
  // The legend is now in two pads, but its histograms are only on the overlay. As just the other
  // canvas is written, the entries have no object in the document to point to.
  scene.legend->Draw();
  const Json::Value canvas = Parse(TBufferJSON::ConvertToJSON(other).Data());
  const Json::Value& entries = canvas["fPrimitives"]["arr"][1]["fPrimitives"]["arr"];
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0]["fObject"].isNull());
  EXPECT_TRUE(entries[1]["fObject"].isNull());
  // 2 is the line colour MakeScene gave to the secondary histogram.
  EXPECT_EQ(entries[1]["fLineColor"].asInt(), 2) << "the row is drawn from the entry's own attributes";
}

TEST_F(TBufferJSONTest, PaletteCanvasGetsRoomAndTwoDimensionalLayout) {
  const Json::Value canvas = Parse(TBufferJSON::ConvertToJSON(scene.density).Data());
  EXPECT_GE(canvas["fRightMargin"].asDouble(), 0.15 - 1e-6);
  EXPECT_NEAR(canvas["fLeftMargin"].asDouble(), 0.13, 1e-6) << "the Y axis has a title";
  EXPECT_EQ(scene.density->GetRightMargin(), 0.1f) << "the pad itself is left as it was";
  const Json::Value& list = canvas["fPrimitives"];
  ASSERT_EQ(list["arr"].size(), 3u);
  EXPECT_EQ(list["opt"][0].asString(), "COLZ");
  const Json::Value& chi2 = list["arr"][0];
  EXPECT_EQ(chi2["_typename"].asString(), "TH2F");
  EXPECT_NEAR(chi2["fYaxis"]["fTitleOffset"].asDouble(), 1.4, 1e-6);
  EXPECT_EQ(chi2["fZaxis"]["_typename"].asString(), "TAxis");
  const Json::Value& bins = chi2["fArray"];
  // Four x bins and three y bins, each axis with underflow and overflow added, give 6 * 5 = 30
  // cells. A cell is found at x + 6 * y.
  ASSERT_EQ(bins.size(), 6u * 5u);
  EXPECT_EQ(bins[1 + 6 * 1].asDouble(), 1.);
  // Bins in x are 0.250025 wide, so 0.9 is in x bin 4, and 2.5 is in y bin 3. That is index 4 + 18
  // = 22, filled twice.
  EXPECT_EQ(bins[4 + 6 * 3].asDouble(), 2.);
  EXPECT_EQ(bins[0 + 6 * 4].asDouble(), 1.) << "x underflow, y overflow";
  // Only fills in range on both axes count: 0.5 + 2.5 + 2.5 = 5.5. The fill at y = 9 is left out.
  EXPECT_EQ(chi2["fTsumwy"].asDouble(), 5.5);
  for (Json::ArrayIndex i = 1; i < 3; ++i) {
    EXPECT_EQ(list["arr"][i]["_typename"].asString(), "TLine");
    EXPECT_TRUE(list["arr"][i].isMember("fBits"));
  }
  EXPECT_EQ(list["arr"][1]["fLineWidth"].asInt(), 2);
  EXPECT_EQ(list["arr"][2]["fX2"].asDouble(), 1.);
}

TEST_F(TBufferJSONTest, SubPadIsWrittenWithItsPlaceAndContents) {
  TCanvas* canvas = new TCanvas("json_parent", "t", 800, 400);
  TPad* left = new TPad("json_left", "left", 0.01, 0.01, 0.49, 0.99);
  left->SetNumber(1);
  left->Draw();
  // The canvas is still the current pad here, since making and drawing the sub-pad does not change
  // gPad.
  canvas->Draw();  // must not put the canvas into itself
  // cd finds the sub-pad by the number set above and also makes it current, so the next Draw puts
  // the histogram into left and not into the canvas.
  ASSERT_EQ(canvas->cd(1), left);
  scene.primary->Draw();
  const Json::Value json = Parse(TBufferJSON::ConvertToJSON(canvas).Data());
  ASSERT_EQ(json["fPrimitives"]["arr"].size(), 1u);
  const Json::Value& pad = json["fPrimitives"]["arr"][0];
  EXPECT_EQ(pad["_typename"].asString(), "TPad");
  EXPECT_DOUBLE_EQ(pad["fAbsXlowNDC"].asDouble(), 0.01);
  // The width is the difference of the two x corners: 0.49 - 0.01 = 0.48.
  EXPECT_DOUBLE_EQ(pad["fAbsWNDC"].asDouble(), 0.48);
  EXPECT_EQ(pad["fPrimitives"]["arr"][0]["fName"].asString(), "json_primary");
}

TEST_F(TBufferJSONTest, EveryTObjectCarriesItsBits) {
  for (TCanvas* canvas : {scene.overlay, scene.density}) {
    SCOPED_TRACE(canvas->GetName());
    const std::string text = TBufferJSON::ConvertToJSON(canvas).Data();
    // Counting in the text itself brings in nested objects such as axes and legend entries, not
    // just the primitives of the canvas.
    const size_t count = NumberedObjectOffsets(text).size();
    for (size_t n = 0; n < count; ++n) {
      const Json::Value object = ResolveRef(text, int(n));
      // Lists are numbered like other objects but are exempt from the check.
      if (object["_typename"].asString() == "TList") continue;
      EXPECT_TRUE(object.isMember("fBits")) << "object " << n << " " << object["_typename"].asString();
    }
  }
}

// Pairs a title with the type name expected in the output; what labels the case in failure
// messages.
struct TextCase {
  const char* what;
  const char* text;
  const char* typeName;
};

TEST_F(TBufferJSONTest, TextWithMarkupIsWrittenAsLatexAndStringsAreEscaped) {
  // In the third case the space after \x01 ends the hex escape; without it the d would be read as
  // one more hex digit.
  const TextCase cases[] = {
      {"plain text", "Match eff.: 0.250", "TText"},
      {"ROOT markup", "#rho_{P} > 0.5", "TLatex"},
      {"quotes, backslash and control characters", "a \"b\" \\ c\n\t\x01 d", "TText"},
      {"non-ASCII text", "\xc2\xb5m", "TText"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scene.text->SetTitle(c.text);
    const std::string json = TBufferJSON::ConvertToJSON(scene.text).Data();
    const Json::Value text = Parse(json);
    EXPECT_EQ(text["_typename"].asString(), c.typeName);
    EXPECT_EQ(text["fTitle"].asString(), c.text);
    // Looks at the raw bytes, because parsing has already resolved the escapes. Without the cast,
    // the byte 0xc2 of the last case would be negative where char is signed, and would fail.
    for (char raw : json) EXPECT_GE(static_cast<unsigned char>(raw), 0x20) << "raw control character";
  }
}

TEST_F(TBufferJSONTest, NonFiniteNumbersAreWrittenAsZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The second argument is the weight. 500 is in range, in bin 6, so the NaN reaches the running
  // sums as well as the bin.
  scene.primary->Fill(500., nan);
  scene.primary->SetBinContent(3, inf);
  scene.text->SetText(nan, -inf, "edge");
  const std::string text = TBufferJSON::ConvertToJSON(scene.overlay).Data();
  // The search covers the whole document, so names and titles in the scene must not contain these
  // strings either.
  for (const char* bad : {"nan", "inf", "NaN", "Infinity", "e+9999"})
    EXPECT_EQ(text.find(bad), std::string::npos) << bad;
  const Json::Value canvas = Parse(text);
  EXPECT_EQ(canvas["fPrimitives"]["arr"][0]["fArray"][3].asDouble(), 0.);
  EXPECT_EQ(canvas["fPrimitives"]["arr"][3]["fX"].asDouble(), 0.);
}

TEST_F(TBufferJSONTest, ReplayingTheSameFillsGivesIdenticalBytes) {
  const std::string first = TBufferJSON::ConvertToJSON(scene.overlay).Data();
  // A second conversion shows up state carried over between calls, while the replay below shows up
  // output that depends on object addresses.
  EXPECT_EQ(std::string(TBufferJSON::ConvertToJSON(scene.overlay).Data()), first);
  const Scene replay = MakeScene();  // other objects at other addresses, same content
  EXPECT_EQ(std::string(TBufferJSON::ConvertToJSON(replay.overlay).Data()), first);
  EXPECT_EQ(std::string(TBufferJSON::ConvertToJSON(replay.density).Data()),
            std::string(TBufferJSON::ConvertToJSON(scene.density).Data()));
}

TEST_F(TBufferJSONTest, SaveAsReplacesTheFileAtomically) {
  const std::string path = TempPath("overlay.json");
  {
    // The inner scope closes the stream before SaveAs runs, so the old contents are already in the
    // file that is to be replaced.
    std::ofstream old(path);
    old << "old contents";
  }
  scene.overlay->SaveAs(path.c_str());
  const std::string written = ReadFile(path);
  EXPECT_EQ(written, std::string(TBufferJSON::ConvertToJSON(scene.overlay).Data()) + "\n");
  scene.overlay->SaveAs(path.c_str());
  EXPECT_EQ(ReadFile(path), written) << "saving twice gives the same bytes";
  struct stat info;
  // Must stay in step with the temporary name the writer uses. A failing stat then means that the
  // file is gone.
  const std::string temporary = path + ".tmp." + std::to_string(getpid());
  EXPECT_NE(stat(temporary.c_str(), &info), 0) << "temporary file left behind";
  std::remove(path.c_str());
}

TEST_F(TBufferJSONTest, SaveAsReportsThePathOfAFailedWrite) {
  // The directory is not created, so the write has to fail.
  const std::string path = TempPath("no_such_dir") + "/canvas.json";
  try {
    scene.overlay->SaveAs(path.c_str());
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find(path), std::string::npos) << message;
    // This is the system's text for ENOENT: the exception must give the reason as well as the
    // path.
    EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
  }
  // The name does not end in .json, so TPad::SaveAs passes the call to TObject::SaveAs, which
  // throws.
  EXPECT_THROW(scene.overlay->SaveAs(TempPath("canvas.svg").c_str()), std::runtime_error);
}

}  // namespace
