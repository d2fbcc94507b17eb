/*
 * Drives the QXT plot reducer through birth, process and death, and checks the plots it leaves
 * behind. Small builders assemble a heap-allocated spill from plane hits up to a Data record; the
 * reducer is then run on it, and the results are read back from its histogram list, from the
 * primitives drawn on its canvases and from its output image. Canvases are addressed by index
 * throughout, so their order is part of what the tests rely on. Histogram contents build up over
 * the spills given to one reducer, which is why many table-driven tests make a new reducer for
 * each case. ROOT's batch flag is global to the process and is put back before each test.
 */
#include "reducer/ReduceCppQXTPlot.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

#include "TCanvas.h"
#include "TH1.h"
#include "TH2.h"
#include "TLegend.h"
#include "TLegendEntry.h"
#include "TLine.h"
#include "TList.h"
#include "TROOT.h"
#include "TText.h"

#include "core/plots/TH2QXT.hh"
#include "core/records/CanvasWrapper.hh"
#include "core/records/Image.hh"
#include "core/records/QXTEvent.hh"
#include "core/records/QXTParticle.hh"
#include "core/records/ReconEvent.hh"
#include "core/records/Spill.hh"
#include "core/util/Exception.hh"
#include "framework/exceptions/NullInputException.hh"

namespace ZOLT {
namespace {

// The refresh rate of 1000 lies far above the number of spills a test using these cards processes,
// so no repaint happens. The cuts give round positions for the cut lines: density 0.5 and log10(1
// + 9) = 1.
const char kCards[] =
    R"({"QXTnumberOfBars": 60, "reduce_plot_refresh_rate": 1000, "QXTchargeThreshold": 10,
        "QXTdensityCut": 0.5, "QXTchi2Cut": 9, "root_batch_mode": 1})";

// Puts the given members after the common ones. The common part holds no refresh rate, so the
// caller has to supply one, and members must not be empty because a comma precedes it. A key given
// again here overrides the common value.
std::string cards_with(const std::string& members) {
  return std::string(R"({"QXTnumberOfBars": 60, "QXTchargeThreshold": 10, "QXTdensityCut": 0.5,
                         "QXTchi2Cut": 9, "root_batch_mode": 1, )") +
         members + "}";
}

// ---- building events --------------------------------------------------------

QXTPlaneHit* plane_hit(int plane, int orientation, double charge,
                       std::vector<std::pair<int, int>> channel_signals = {}) {
  // The hit is handed on as a raw pointer to particle(), which adds it to a particle; the tests do
  // not delete it themselves.
  QXTPlaneHit* hit = new QXTPlaneHit();
  hit->SetPlane(plane);
  hit->SetOrientation(orientation);
  hit->SetCharge(charge);
  // Each pair is (channel, signal). An empty list gives a hit that carries only a plane charge,
  // which is enough for the depth profile but adds nothing to the occupancy plots.
  for (const auto& cs : channel_signals) {
    QXTBarHit bar;
    bar.SetChannel(cs.first);
    bar.SetSignal(cs.second);
    hit->AddBarHit(bar);
  }
  return hit;
}

// The defaults describe a particle that passes both standard cuts: density 0.9 is above 0.5, and
// chi2 0 gives the height log10(1 + 0) = 0, below 1. A test changes just the members it is about.
struct ParticleSpec {
  double range = 300.;
  double chi2 = 0.;
  double density = 0.9;
  double x = 0., y = 0.;
  bool space_points = true;
  double charge_ma = 1000., charge_sa = 800., ratio_ma = 0.9, ratio_sa = 1.1;
};

QXTParticle* particle(const ParticleSpec& spec, std::vector<QXTPlaneHit*> hits = {}) {
  QXTParticle* p = new QXTParticle();
  for (QXTPlaneHit* hit : hits) p->AddPlaneHit(hit);
  // One default-constructed point is enough, since the tests depend on whether the particle has
  // space points and not on where they are.
  if (spec.space_points) p->AddSpacePoint(new QXTSpacePoint());
  QXTTrack track;
  track.SetOrigin(ThreeVector(spec.x, spec.y, 0.));
  track.SetChi2(spec.chi2);
  track.SetRange(spec.range);
  p->SetTrack(track);
  p->SetPlaneDensity(spec.density);
  p->SetTotalChargeMA(spec.charge_ma);
  p->SetTotalChargeSA(spec.charge_sa);
  p->SetChargeRatioMA(spec.ratio_ma);
  p->SetChargeRatioSA(spec.ratio_sa);
  return p;
}

// Either pointer may be null: a null daughter is an unmatched mother, and a null mother makes the
// whole event contribute nothing to the plots.
QXTEvent* qxt_event(QXTParticle* mother, QXTParticle* daughter = nullptr) {
  QXTEvent* event = new QXTEvent();
  event->SetMotherPtr(mother);
  event->SetDaughterPtr(daughter);
  return event;
}

// Wraps each QXT event in a recon event of its own. A null entry still yields a recon event, just
// without QXT data, and an empty vector yields an empty list, which the reducer accepts, unlike a
// null list. The default run 1234 and spill 7 are the numbers the stamping test expects in the
// image.
std::unique_ptr<Data> spill(std::vector<QXTEvent*> events, std::string type = "physics_event",
                            int run = 1234, int number = 7) {
  Spill* s = new Spill();
  s->SetDaqEventType(type);
  s->SetRunNumber(run);
  s->SetSpillNumber(number);
  auto* list = new Spill::ReconEventPArray();
  for (QXTEvent* event : events) {
    ReconEvent* recon = new ReconEvent();
    recon->SetQXTEvent(event);
    list->push_back(recon);
  }
  s->SetReconEvents(list);
  std::unique_ptr<Data> data(new Data());
  data->SetSpill(s);
  return data;
}

// ---- reading the plots ------------------------------------------------------

std::vector<std::pair<TObject*, std::string>> primitives(TCanvas* canvas) {
  // Walks the links instead of the objects because the draw option is stored on the link: the same
  // object can be drawn on two canvases with different options.
  std::vector<std::pair<TObject*, std::string>> out;
  for (TObjLink* link = canvas->GetListOfPrimitives()->FirstLink(); link; link = link->Next())
    out.emplace_back(link->GetObject(), link->GetOption());
  return out;
}

// Finds the nth object, counted from 0, whose class name matches exactly, or returns null. The
// cast is unchecked, so class_name has to name the class T.
template <typename T>
T* primitive(TCanvas* canvas, const char* class_name, int nth = 0) {
  // The counter is decremented only when the class matches, thanks to the short-circuit. With nth
  // = 1 and "TLine", the first line sees 1 and lowers it to 0, and the second line is returned.
  for (const auto& p : primitives(canvas))
    if (std::string(p.first->ClassName()) == class_name && nth-- == 0) return static_cast<T*>(p.first);
  return nullptr;
}

// Searches the reducer's own list and not a ROOT-wide registry, because two reducers hold
// histograms with equal names. An unknown name records a test failure and returns null.
TH1* histogram(const ReduceCppQXTPlot& reducer, const std::string& name) {
  for (TH1* h : reducer.histograms())
    if (name == h->GetName()) return h;
  ADD_FAILURE() << "no histogram " << name;
  return nullptr;
}

// Holds one reducer per test, as googletest constructs a new fixture object for each, so counts
// and plots do not carry over. Birth is left to the test body because several tests need the state
// before it or a birth that fails.
class Reducer : public ::testing::Test {
 protected:
  // Birth may switch the global batch flag on, and the flag outlives the reducer, so each test
  // starts from graphics mode whatever ran before it.
  void SetUp() override { gROOT->SetBatch(kFALSE); }
  void birth(const std::string& cards = kCards) { reducer.birth(cards); }
  void process(std::vector<QXTEvent*> events, std::string type = "physics_event") {
    // The spill lives only until this call returns, so later checks must read the reducer's plots
    // and not the records that went in.
    auto data = spill(std::move(events), type);
    reducer.process(data.get());
  }
  double entries(const std::string& name) { return histogram(reducer, name)->GetEntries(); }
  TCanvas* canvas(int i) { return reducer.canvases().at(i); }
  TText* text(int canvas_index) { return primitive<TText>(canvas(canvas_index), "TText"); }
  Image* image() { return reducer.output_record()->GetImage(); }

  ReduceCppQXTPlot reducer;
};

// ---- configuration ------------------------------------------------------------

TEST_F(Reducer, ReadsEveryDatacard) {
  // The numbers differ from those of the standard cards, and 12.5 and 0.25 have fractions, so a
  // card read as an integer or swapped with another would show.
  birth(R"({"QXTnumberOfBars": 64, "reduce_plot_refresh_rate": 3, "QXTchargeThreshold": 12.5,
            "QXTdensityCut": 0.25, "QXTchi2Cut": 4})");
  EXPECT_EQ(reducer.number_of_bars(), 64u);
  EXPECT_EQ(reducer.refresh_rate(), 3);
  EXPECT_DOUBLE_EQ(reducer.charge_threshold(), 12.5);
  EXPECT_DOUBLE_EQ(reducer.density_cut(), 0.25);
  EXPECT_DOUBLE_EQ(reducer.chi2_cut(), 4.);
  EXPECT_EQ(reducer.spill_count(), 0);
}

// Only the integer 0 leaves the flag as it was, and it does not turn batch mode off either. A
// missing card, another integer, and values of another type, even false or "no", switch batch mode
// on.
TEST_F(Reducer, BatchModeIsOnlyEverSwitchedOn) {
  struct Case {
    const char* member;
    bool batch_before;
    bool batch_after;
  } cases[] = {
      {"", false, true},                          {R"("root_batch_mode": 0)", false, false},
      {R"("root_batch_mode": 0)", true, true},    {R"("root_batch_mode": 1)", false, true},
      {R"("root_batch_mode": 7)", false, true},   {R"("root_batch_mode": true)", false, true},
      {R"("root_batch_mode": false)", false, true}, {R"("root_batch_mode": "no")", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.member) + (c.batch_before ? " from batch" : " from graphics"));
    // Set again for each case, because the previous birth may have changed the global flag.
    gROOT->SetBatch(c.batch_before);
    ReduceCppQXTPlot fresh;
    std::string members = R"({"QXTnumberOfBars": 60, "reduce_plot_refresh_rate": 1)";
    // The comma is added only with a member, so that the empty first case remains valid JSON and
    // tests the absent card.
    if (*c.member) members += std::string(", ") + c.member;
    fresh.birth(members + "}");
    EXPECT_EQ(gROOT->IsBatch(), c.batch_after);
  }
}

// A chi2 cut at or below -1 has no height log10(1 + cut): the cut lines went to
// y = 0 and the mother fraction was counted against NaN.
TEST_F(Reducer, RefusesSenselessDatacardsBeforeBuildingAnything) {
  // An absent count or rate reads as 0 and so fails the minimum of 1. The message quotes the
  // offending number in its JSON form, which keeps the integer -1 and the double -1.0 apart and
  // turns -1e300 into -1e+300.
  struct Case {
    const char* cards;
    const char* named;
  } cases[] = {
      {R"({"reduce_plot_refresh_rate": 1})", "\"QXTnumberOfBars\" must be at least 1, got 0"},
      {R"({"QXTnumberOfBars": -4, "reduce_plot_refresh_rate": 1})",
       "\"QXTnumberOfBars\" must be at least 1, got -4"},
      {R"({"QXTnumberOfBars": 60})", "\"reduce_plot_refresh_rate\" must be at least 1, got 0"},
      {R"({"QXTnumberOfBars": 60, "reduce_plot_refresh_rate": 0})",
       "\"reduce_plot_refresh_rate\" must be at least 1, got 0"},
      {R"({"QXTnumberOfBars": 60, "reduce_plot_refresh_rate": 1, "QXTchi2Cut": -1})",
       "\"QXTchi2Cut\" must be greater than -1, got -1"},
      {R"({"QXTnumberOfBars": 60, "reduce_plot_refresh_rate": 1, "QXTchi2Cut": -1.0})",
       "\"QXTchi2Cut\" must be greater than -1, got -1.0"},
      {R"({"QXTnumberOfBars": 60, "reduce_plot_refresh_rate": 1, "QXTchi2Cut": -7.25})",
       "\"QXTchi2Cut\" must be greater than -1, got -7.25"},
      {R"({"QXTnumberOfBars": 60, "reduce_plot_refresh_rate": 1, "QXTchi2Cut": -1e300})",
       "\"QXTchi2Cut\" must be greater than -1, got -1e+300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cards);
    // With a new reducer, the empty canvas and wrapper lists below can only mean that this birth
    // stopped before the plot set was built.
    ReduceCppQXTPlot fresh;
    try {
      fresh.birth(c.cards);
      ADD_FAILURE() << "birth accepted the datacards";
    } catch (const Exception& exc) {
      EXPECT_NE(std::string(exc.what()).find(c.named), std::string::npos) << exc.what();
      EXPECT_EQ(exc.GetLocation(), "ReduceCppQXTPlot::_birth");
    }
    EXPECT_TRUE(fresh.canvases().empty());
    EXPECT_TRUE(fresh.output_record()->GetImage()->GetCanvasWrappers().empty());
  }
}

// The lower bound is exclusive. 1 + (-0.999) = 0.001 still has a finite logarithm, about -3, so
// the cut line has a height.
TEST_F(Reducer, AChi2CutJustAboveMinusOneIsKept) {
  birth(cards_with(R"("reduce_plot_refresh_rate": 1, "QXTchi2Cut": -0.999)"));
  EXPECT_DOUBLE_EQ(reducer.chi2_cut(), -0.999);
}

// Fetches the exception text from jsoncpp at run time, so the expected messages do not depend on
// its wording. If the conversion succeeds, the returned sentence fails the comparison and says
// why.
template <typename Convert>
std::string jsoncpp_error(Convert convert) {
  try {
    convert();
  } catch (const Json::Exception& error) {
    return error.what();
  }
  return "jsoncpp converted it";
}

// jsoncpp's own text ("Value is not convertible to double.") is kept, with the
// key in front of it: alone it did not say which card was wrong.
TEST_F(Reducer, AConversionErrorNamesTheDatacardAndKeepsJsoncppsText) {
  const std::string not_int = jsoncpp_error([] { Json::Value("sixty").asInt(); });
  const std::string not_double = jsoncpp_error([] { Json::Value("high").asDouble(); });
  // 1e10 is a number but exceeds the largest 32-bit int, 2147483647, so it exercises the range
  // error and not the type error.
  const std::string out_of_range = jsoncpp_error([] { Json::Value(1e10).asInt(); });
  const struct {
    const char* members;
    std::string message;
  } cases[] = {
      {R"("QXTnumberOfBars": "sixty", "reduce_plot_refresh_rate": 1)",
       "Datacard \"QXTnumberOfBars\": " + not_int},
      {R"("QXTnumberOfBars": 1e10, "reduce_plot_refresh_rate": 1)",
       "Datacard \"QXTnumberOfBars\": " + out_of_range},
      {R"("QXTnumberOfBars": 60, "reduce_plot_refresh_rate": [1])",
       "Datacard \"reduce_plot_refresh_rate\": " + not_int},
      {R"("QXTnumberOfBars": 60, "reduce_plot_refresh_rate": 1, "QXTchargeThreshold": "x")",
       "Datacard \"QXTchargeThreshold\": " + not_double},
      {R"("QXTnumberOfBars": 60, "reduce_plot_refresh_rate": 1, "QXTdensityCut": {})",
       "Datacard \"QXTdensityCut\": " + not_double},
      {R"("QXTnumberOfBars": 60, "reduce_plot_refresh_rate": 1, "QXTchi2Cut": "high")",
       "Datacard \"QXTchi2Cut\": " + not_double},
  };
  // Guards the table itself: if both texts were equal, the cases could not show whether a card was
  // converted as an integer or as a double.
  ASSERT_NE(not_double, not_int);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.members);
    ReduceCppQXTPlot fresh;
    try {
      fresh.birth(std::string("{") + c.members + "}");
      ADD_FAILURE() << "birth accepted the datacards";
    } catch (const Exception& exc) {
      // Compares the whole message, so nothing may be added around the key and jsoncpp's own text.
      EXPECT_EQ(exc.GetMessage(), c.message);
      EXPECT_EQ(exc.GetLocation(), "ReduceCppQXTPlot::_birth");
    }
    EXPECT_TRUE(fresh.canvases().empty());
  }
}

// Both sets begin with a valid bar count of 30 and a valid rate of 2, and fail on a later card,
// one by range and one by type. If members were assigned while the cards are being read, 30 and 2
// would show up here; the configuration has to change completely or not at all.
TEST_F(Reducer, RefusedDatacardsLeaveTheConfigurationAsItWas) {
  birth(kCards);
  for (const char* refused : {R"({"QXTnumberOfBars": 30, "reduce_plot_refresh_rate": 2, "QXTchi2Cut": -2})",
                              R"({"QXTnumberOfBars": 30, "reduce_plot_refresh_rate": 2, "QXTdensityCut": "x"})"}) {
    SCOPED_TRACE(refused);
    EXPECT_THROW(reducer.birth(refused), Exception);
    EXPECT_EQ(reducer.number_of_bars(), 60u);
    EXPECT_EQ(reducer.refresh_rate(), 1000);
    EXPECT_DOUBLE_EQ(reducer.density_cut(), 0.5);
    EXPECT_DOUBLE_EQ(reducer.chi2_cut(), 9.);
  }
}

TEST_F(Reducer, DatacardsThatDoNotParsePropagateTheParseError) {
  EXPECT_THROW(reducer.birth("{not json"), Exception);
  EXPECT_TRUE(reducer.canvases().empty());
}

// The empty event type at the end shows that the refusal comes before the output record is
// stamped.
TEST_F(Reducer, RefusesToProcessBeforeBirth) {
  auto data = spill({qxt_event(particle({}, {plane_hit(3, 0, 50., {{1, 1}})}))});
  try {
    reducer.process(data.get());
    ADD_FAILURE() << "process ran before birth";
  } catch (const Exception& exc) {
    EXPECT_NE(std::string(exc.what()).find("birth has not run"), std::string::npos);
  }
  EXPECT_EQ(reducer.output_record()->GetEventType(), "");
}

// Birth must add to an image that is already in the output record. Replacing it would lose
// wrappers registered earlier, so the test checks the pointer, the total of 1 + 8 = 9, and that
// the earlier wrapper stays first.
TEST_F(Reducer, KeepsAnImageAlreadyPresentAndAppendsAfterItsWrappers) {
  Image* existing = new Image();
  CanvasWrapper* earlier = new CanvasWrapper();
  earlier->SetIdentifier("earlier");
  existing->CanvasWrappersPushBack(earlier);
  reducer.output_record()->SetImage(existing);
  birth();
  ASSERT_EQ(image(), existing);
  ASSERT_EQ(image()->GetCanvasWrappers().size(), 9u);
  EXPECT_EQ(image()->GetCanvasWrappers()[0]->GetIdentifier(), "earlier");
  EXPECT_EQ(image()->GetCanvasWrappers()[1]->GetIdentifier(), "QXT_occupancy_xz");
}

// Birth may run again on a reducer that has data. The canvases and histograms must be the same
// objects, since the image's wrappers point to the canvases, while the contents, the spill count
// and the cut lines follow the new cards.
TEST_F(Reducer, SecondBirthReconfiguresAndKeepsTheOnePlotSet) {
  birth(cards_with(R"("reduce_plot_refresh_rate": 1)"));
  process({qxt_event(particle({}, {plane_hit(3, 0, 50., {{1, 1}})}))});
  // These are copies of the vectors. References would compare the reducer's lists with themselves
  // and prove nothing.
  const std::vector<TCanvas*> canvases = reducer.canvases();
  const std::vector<TH1*> histos = reducer.histograms();

  reducer.birth(R"({"QXTnumberOfBars": 30, "reduce_plot_refresh_rate": 2, "QXTdensityCut": 0.25,
                    "QXTchi2Cut": 99})");
  EXPECT_EQ(reducer.canvases(), canvases);
  EXPECT_EQ(reducer.histograms(), histos);
  // Still 8 and not 16: the second birth must not register the canvases again.
  EXPECT_EQ(image()->GetCanvasWrappers().size(), 8u);
  EXPECT_EQ(reducer.spill_count(), 0);
  EXPECT_EQ(reducer.number_of_bars(), 30u);
  for (TH1* h : histos) EXPECT_EQ(h->GetEntries(), 0.) << h->GetName();
  // The lines are moved to the new cuts: density 0.25, and height log10(1 + 99) = 2. The chi2 line
  // still ends at x = 1.
  TLine* density_line = primitive<TLine>(canvas(7), "TLine", 0);
  TLine* chi2_line = primitive<TLine>(canvas(7), "TLine", 1);
  EXPECT_DOUBLE_EQ(density_line->GetX1(), 0.25);
  EXPECT_DOUBLE_EQ(density_line->GetY2(), 2.);
  EXPECT_DOUBLE_EQ(chi2_line->GetY1(), 2.);
  EXPECT_DOUBLE_EQ(chi2_line->GetX2(), 1.);
}

// Death neither clears the plots nor blocks later spills: the count and the entries go on from 1
// to 2. The rate of 5 keeps a refresh out of the picture.
TEST_F(Reducer, DeathChangesNothingAndProcessingGoesOn) {
  birth(cards_with(R"("reduce_plot_refresh_rate": 5)"));
  process({qxt_event(particle({}))});
  reducer.death();
  process({qxt_event(particle({}))});
  EXPECT_EQ(reducer.spill_count(), 2);
  EXPECT_EQ(entries("range_primary"), 2.);
}

// ---- plot set -----------------------------------------------------------------

TEST_F(Reducer, BuildsTheEightCanvasesInOrder) {
  // This order is what canvas(i) stands for in the other tests: 4 is the range canvas, 5 and 6
  // show the charge plots and 7 the chi2 against density plot.
  birth();
  struct Case {
    const char* name;
    const char* title;
    int width, height;
  } cases[] = {
      {"QXTReduce_occ_xz", "QXT xz occupancy", 1000, 1200},
      {"QXTReduce_occ_yz", "QXT yz occupancy", 1000, 1200},
      {"QXTReduce_beam_profile", "QXT xy beam profile", 1200, 1200},
      {"QXTReduce_depth_profile", "QXT depth profile", 1600, 1200},
      {"QXTReduce_range", "QXT range", 1600, 1200},
      {"QXTReduce_total_charge", "QXT total charge", 1600, 1200},
      {"QXTReduce_charge_ratio", "QXT charge ratio", 1600, 1200},
      {"QXTReduce_chi2_density", "QXT chi2 vs density", 1600, 1200},
  };
  ASSERT_EQ(reducer.canvases().size(), 8u);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_STREQ(canvas(i)->GetName(), cases[i].name);
    EXPECT_STREQ(canvas(i)->GetTitle(), cases[i].title);
    EXPECT_EQ(static_cast<int>(canvas(i)->GetWindowWidth()), cases[i].width);
    EXPECT_EQ(static_cast<int>(canvas(i)->GetWindowHeight()), cases[i].height);
  }
}

TEST_F(Reducer, BuildsTheElevenHistogramsWithTheirBinningTitlesAndLines) {
  birth();
  // A one-dimensional ROOT histogram reports a single Y bin from 0 to 1, hence 1, 0, 1 in those
  // rows. The 60 Y bins of the occupancies come from the bar count in the datacards. A line width
  // of -1 means that width and colour are not checked.
  struct Case {
    const char* name;
    const char* title;
    int nx;
    double xlow, xup;
    int ny;
    double ylow, yup;
    const char* x_title;
    const char* y_title;
    int line_width, line_colour;
  } cases[] = {
      {"occupancy_xz", "Occupancy in the xz plane", 48, 0, 48, 60, 0, 60, "Plane ID", "Bar ID", -1, -1},
      {"occupancy_yz", "Occupancy in the yz plane", 48, 0, 48, 60, 0, 60, "Plane ID", "Bar ID", -1, -1},
      {"beam_profile", "Beam profile in the xy plane", 59, -500, 500, 59, -500, 500, "x [mm]", "y [mm]", -1, -1},
      {"depth_profile", "Beam profile along the Z axis", 48, 0, 48, 1, 0, 1, "Plane ID", "", 2, 1},
      {"range_primary", "QXT range", 100, 0, 1000, 1, 0, 1, "Range [mm]", "", 2, 1},
      {"range_secondary", "QXT range", 100, 0, 1000, 1, 0, 1, "", "", 2, 2},
      {"total_charge_ma", "QXT total charge", 100, 0, 5000, 1, 0, 1, "Charge [ADC]", "", 2, 1},
      {"total_charge_sa", "QXT total charge", 100, 0, 5000, 1, 0, 1, "", "", 2, 2},
      {"charge_ratio_ma", "QXT charge ratio", 50, 0, 2, 1, 0, 1, "#bar{Q}_{4/5}/#bar{Q}_{1/5}", "", 2, 1},
      {"charge_ratio_sa", "QXT charge ratio", 50, 0, 2, 1, 0, 1, "", "", 2, 2},
      {"chi2_density", "Normalised #chi^{2} against plane density #rho_{P}", 20, 0, 1.0001, 30, 0, 3,
       "#rho_{P}", "log_{10}(1+#hat{#chi}_{X}^{2}+#hat{#chi}_{Y}^{2})", -1, -1},
  };
  ASSERT_EQ(reducer.histograms().size(), 11u);
  for (int i = 0; i < 11; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    TH1* h = reducer.histograms()[i];
    EXPECT_STREQ(h->GetName(), c.name);
    EXPECT_STREQ(h->GetTitle(), c.title);
    EXPECT_EQ(h->GetXaxis()->GetNbins(), c.nx);
    EXPECT_DOUBLE_EQ(h->GetXaxis()->GetXmin(), c.xlow);
    EXPECT_DOUBLE_EQ(h->GetXaxis()->GetXmax(), c.xup);
    EXPECT_EQ(h->GetYaxis()->GetNbins(), c.ny);
    EXPECT_DOUBLE_EQ(h->GetYaxis()->GetXmin(), c.ylow);
    EXPECT_DOUBLE_EQ(h->GetYaxis()->GetXmax(), c.yup);
    EXPECT_STREQ(h->GetXaxis()->GetTitle(), c.x_title);
    EXPECT_STREQ(h->GetYaxis()->GetTitle(), c.y_title);
    if (c.line_width > 0) {
      EXPECT_EQ(h->GetLineWidth(), c.line_width);
      EXPECT_EQ(h->GetLineColor(), c.line_colour);
    }
  }
}

TEST_F(Reducer, DrawsEachCanvasWithItsObjectsAndOptions) {
  birth();
  // The order in a row is the drawing order: the histogram comes first because it sets up the
  // axes, and the rest is laid over it with "same". The option is compared exactly, so "COLZ same"
  // and "same" are different results.
  struct Case {
    int canvas;
    std::vector<std::pair<std::string, std::string>> drawn;  // (name or class, option)
  } cases[] = {
      {0, {{"occupancy_xz", "COLZ"}}},
      {1, {{"occupancy_yz", "COLZ"}}},
      {2, {{"beam_profile", "COLZ"}}},
      {3, {{"depth_profile", ""}}},
      {4, {{"range_primary", ""}, {"range_secondary", "same"}, {"TLegend", "same"}, {"TText", "same"}}},
      {5, {{"total_charge_ma", ""}, {"total_charge_sa", "same"}, {"TLegend", "same"}}},
      {6, {{"charge_ratio_ma", ""}, {"charge_ratio_sa", "same"}, {"TLegend", "same"}}},
      {7, {{"chi2_density", "COLZ"}, {"TText", "COLZ same"}, {"TLine", "COLZ same"}, {"TLine", "COLZ same"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(canvas(c.canvas)->GetName());
    const auto drawn = primitives(canvas(c.canvas));
    ASSERT_EQ(drawn.size(), c.drawn.size());
    for (size_t i = 0; i < drawn.size(); ++i) {
      const std::string cls = drawn[i].first->ClassName();
      // rfind with position 0 tests for the prefix "TH", which covers TH1F, TH2F and TH2QXT.
      // Histograms are then compared by name, as several share a class; legends, texts and lines
      // are compared by class.
      const bool histogram = cls.rfind("TH", 0) == 0;
      EXPECT_EQ(histogram ? drawn[i].first->GetName() : cls, c.drawn[i].first);
      EXPECT_EQ(drawn[i].second, c.drawn[i].second);
    }
  }
  // The charge legend is one object shown on two canvases.
  EXPECT_EQ(primitive<TLegend>(canvas(5), "TLegend"), primitive<TLegend>(canvas(6), "TLegend"));
}

TEST_F(Reducer, BuildsTheLegendsTextsAndCutLines) {
  birth();
  struct LegendCase {
    int canvas;
    const char* first;
    const char* first_label;
    const char* second;
    const char* second_label;
  } legends[] = {{4, "range_primary", "Primary", "range_secondary", "Secondary"},
                 {5, "total_charge_ma", "MAPMT", "total_charge_sa", "SAPMT"}};
  for (const LegendCase& c : legends) {
    SCOPED_TRACE(c.first_label);
    TLegend* legend = primitive<TLegend>(canvas(c.canvas), "TLegend");
    ASSERT_NE(legend, nullptr);
    EXPECT_EQ(legend->GetLineColor(), 0);
    EXPECT_EQ(legend->GetFillColor(), 0);
    // A legend built elsewhere or with other entry options passed every test once.
    EXPECT_DOUBLE_EQ(legend->GetX1(), 0.65);
    EXPECT_DOUBLE_EQ(legend->GetY1(), 0.7);
    EXPECT_DOUBLE_EQ(legend->GetX2(), 0.88);
    EXPECT_DOUBLE_EQ(legend->GetY2(), 0.88);
    // NDC makes the corner coordinates fractions of the pad, so the box keeps its place in the
    // upper right whatever the axis ranges are.
    EXPECT_STREQ(legend->GetOption(), "brNDC");
    // A header would also be stored as an entry, so its absence goes together with the count of
    // two below.
    EXPECT_EQ(legend->GetHeader(), nullptr);
    TList* entries = legend->GetListOfPrimitives();
    ASSERT_EQ(entries->GetSize(), 2);
    auto* e1 = static_cast<TLegendEntry*>(entries->At(0));
    auto* e2 = static_cast<TLegendEntry*>(entries->At(1));
    // Compares pointers, because the entry takes its line style from the histogram it refers to; a
    // histogram of the same name from another reducer would not do.
    EXPECT_EQ(e1->GetObject(), histogram(reducer, c.first));
    EXPECT_STREQ(e1->GetLabel(), c.first_label);
    EXPECT_STREQ(e1->GetOption(), "l");
    EXPECT_EQ(e2->GetObject(), histogram(reducer, c.second));
    EXPECT_STREQ(e2->GetLabel(), c.second_label);
    EXPECT_STREQ(e2->GetOption(), "l");
  }
  for (int i : {4, 7}) {
    // ROOT codes alignment as 10 * horizontal + vertical, so 32 is right-adjusted and vertically
    // centred. The text therefore extends to the left of its anchor point, which lies near the
    // right end of the axis.
    EXPECT_EQ(text(i)->GetTextAlign(), 32);
    EXPECT_FLOAT_EQ(text(i)->GetTextSize(), 0.05f);
  }
  TLine* density_line = primitive<TLine>(canvas(7), "TLine", 0);
  TLine* chi2_line = primitive<TLine>(canvas(7), "TLine", 1);
  EXPECT_EQ(density_line->GetLineWidth(), 2);
  EXPECT_EQ(chi2_line->GetLineWidth(), 2);
  // log10(1 + 9) = 1.
  EXPECT_DOUBLE_EQ(density_line->GetX1(), 0.5);
  EXPECT_DOUBLE_EQ(density_line->GetY1(), 0.);
  EXPECT_DOUBLE_EQ(density_line->GetX2(), 0.5);
  EXPECT_DOUBLE_EQ(density_line->GetY2(), 1.);
  // Starts where the density line ends, at (0.5, 1), and runs to x = 1. Together the two lines
  // close off the lower right corner of the plot, the region counted for the mother fraction.
  EXPECT_DOUBLE_EQ(chi2_line->GetX1(), 0.5);
  EXPECT_DOUBLE_EQ(chi2_line->GetY1(), 1.);
  EXPECT_DOUBLE_EQ(chi2_line->GetX2(), 1.);
  EXPECT_DOUBLE_EQ(chi2_line->GetY2(), 1.);
}

// An absent chi2 cut counts as 0, and log10(1 + 0) is exactly 0, so plain equality is right here.
// The density line shrinks to a point.
TEST_F(Reducer, AbsentCutsPutBothCutLinesAtHeightZero) {
  birth(R"({"QXTnumberOfBars": 60, "reduce_plot_refresh_rate": 1})");
  for (int i : {0, 1}) {
    TLine* line = primitive<TLine>(canvas(7), "TLine", i);
    EXPECT_EQ(line->GetY1(), 0.);
    EXPECT_EQ(line->GetY2(), 0.);
  }
}

TEST_F(Reducer, RegistersTheEightWrappersInCanvasOrder) {
  birth();
  // The identifiers are not the canvas names: "QXT_profile_xy", for instance, wraps the canvas
  // "QXTReduce_beam_profile". Only the position ties the two together, so a changed order would
  // pair a description with the wrong plot.
  const char* expected[][2] = {
      {"QXT_occupancy_xz", "QXT xz occupancy"}, {"QXT_occupancy_yz", "QXT yz occupancy"},
      {"QXT_profile_xy", "QXT xy beam profile"}, {"QXT_profile_z", "QXT z depth profile"},
      {"QXT_range", "QXT range"},               {"QXT_total_charge", "QXT total charge"},
      {"QXT_charge_ratio", "QXT charge ratio"},  {"QXT_chi2_density", "QXT chi2 vs density"},
  };
  const auto& wrappers = image()->GetCanvasWrappers();
  ASSERT_EQ(wrappers.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(expected[i][0]);
    EXPECT_EQ(wrappers[i]->GetIdentifier(), expected[i][0]);
    EXPECT_EQ(wrappers[i]->GetDescription(), expected[i][1]);
    EXPECT_EQ(wrappers[i]->GetCanvas(), canvas(i));
  }
  for (TH1* h : reducer.histograms()) EXPECT_EQ(h->GetEntries(), 0.);
}

// Both reducers give their canvases and histograms the same names, so a lookup or replacement by
// name would mix them up. The last check makes sure that the first canvas is still there under its
// name after the second birth.
TEST_F(Reducer, TwoReducersInOneProcessKeepTheirOwnPlots) {
  birth();
  ReduceCppQXTPlot other;
  other.birth(kCards);
  process({qxt_event(particle({}))});
  EXPECT_EQ(entries("range_primary"), 1.);
  EXPECT_EQ(histogram(other, "range_primary")->GetEntries(), 0.);
  EXPECT_NE(other.canvases()[0], canvas(0));
  EXPECT_STREQ(canvas(0)->GetName(), "QXTReduce_occ_xz");
}

// ---- selection and filling ------------------------------------------------------

TEST_F(Reducer, SkipsEverySpillThatIsNotExactlyAPhysicsEvent) {
  birth(cards_with(R"("reduce_plot_refresh_rate": 1)"));
  // The match is exact: a different case, a trailing space, an empty type and a mere prefix are
  // all refused. With a refresh rate of 1 a wrongly accepted spill would repaint at once, and run
  // and spill 99 would show up in the image.
  for (const char* type : {"Physics_event", "physics_event ", "", "start_of_burst", "physics"}) {
    SCOPED_TRACE(type);
    auto data = spill({qxt_event(particle({}, {plane_hit(3, 0, 50., {{1, 1}})}))}, type, 99, 99);
    reducer.process(data.get());
    EXPECT_EQ(reducer.spill_count(), 0);
    EXPECT_EQ(reducer.output_record()->GetEventType(), "");
    EXPECT_EQ(image()->GetRunNumber(), 0);
    EXPECT_EQ(image()->GetSpillNumber(), 0);
    for (TH1* h : reducer.histograms()) EXPECT_EQ(h->GetEntries(), 0.) << h->GetName();
    EXPECT_EQ(canvas(0)->GetUpdateCount(), 0);
  }
}

TEST_F(Reducer, RefusesMissingRecordsWithTheirMessages) {
  birth();
  // Checks the message, the location and the error level together; recoverable is the level
  // expected for each refused record.
  auto expect_refused = [&](Data* data, const char* message) {
    SCOPED_TRACE(message);
    try {
      reducer.process(data);
      ADD_FAILURE() << "accepted";
    } catch (const Exception& exc) {
      EXPECT_EQ(exc.GetMessage(), message);
      EXPECT_EQ(exc.GetLocation(), "ReduceCppQXTPlot::_process");
      EXPECT_EQ(exc.GetErrorLevel(), Exception::recoverable);
    }
  };
  Data no_spill;
  expect_refused(&no_spill, "Spill was NULL");
  Data no_events;
  // The pointer is kept after SetSpill so that the type of the same spill can be changed further
  // down. It has to be a physics event first, because the type is examined before the event list.
  Spill* s = new Spill();
  s->SetDaqEventType("physics_event");
  no_events.SetSpill(s);
  expect_refused(&no_events, "ReconEvents were NULL");
  EXPECT_EQ(reducer.output_record()->GetEventType(), "");

  // A skipped spill is not looked at further.
  s->SetDaqEventType("end_of_burst");
  EXPECT_NO_THROW(reducer.process(&no_events));
  EXPECT_THROW(reducer.process(nullptr), NullInputException);
}

TEST_F(Reducer, PhysicsSpillWithoutEventsStampsCountsAndRefreshes) {
  birth(cards_with(R"("reduce_plot_refresh_rate": 1)"));
  // An empty list is valid input, in contrast to a null one: the spill is stamped and counted, and
  // at a rate of 1 it also triggers a refresh.
  process({});
  EXPECT_EQ(reducer.output_record()->GetEventType(), "physics_event");
  EXPECT_EQ(image()->GetRunNumber(), 1234);
  EXPECT_EQ(image()->GetSpillNumber(), 7);
  EXPECT_EQ(reducer.spill_count(), 1);
  EXPECT_EQ(canvas(0)->GetUpdateCount(), 1);
  // Refreshed while empty: both figures read -1.
  EXPECT_STREQ(text(4)->GetTitle(), "Match eff.: -1.000");
  // The text sits at 0.95 of the range axis, 0.95 * 1000 = 950. Its height scales with the tallest
  // bin of the primary histogram, which is 0 while that is empty.
  EXPECT_DOUBLE_EQ(text(4)->GetX(), 950.);
  EXPECT_DOUBLE_EQ(text(4)->GetY(), 0.);
  EXPECT_STREQ(text(7)->GetTitle(), "Mother frac.: -1.000");
  // Here both coordinates come from the axis ends, 1.0001 and 3, so this text does not move with
  // the contents.
  EXPECT_DOUBLE_EQ(text(7)->GetX(), 0.95 * 1.0001);
  EXPECT_DOUBLE_EQ(text(7)->GetY(), 0.95 * 3.);
}

// Rounding down instead of truncating toward zero differs only for a negative
// fractional charge, which a negative threshold can let through.
TEST_F(Reducer, NegativeChargesAreTruncatedTowardZeroNotRoundedDown) {
  birth(cards_with(R"("reduce_plot_refresh_rate": 1, "QXTchargeThreshold": -3)"));  // the last key wins
  // Confirms that the repeated key replaced the common threshold of 10; otherwise the cases below
  // would test the wrong limit.
  ASSERT_DOUBLE_EQ(reducer.charge_threshold(), -3.);
  struct Case {
    // The comparison is strict after truncation: -3.5 becomes -3, which is not above -3, and is
    // dropped, while -2.99 becomes -2 and counts.
    double charge;
    bool counted;  // truncated: -2.5 -> -2 > -3; rounded down it would be -3, not above
  } cases[] = {{-2.5, true}, {-2.99, true}, {-3.5, false}, {-3., false}, {-0.5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charge);
    // Entries pile up over the cases, so each one is judged by the difference it makes.
    const double before = entries("depth_profile");
    process({qxt_event(particle({}, {plane_hit(5, 0, c.charge)}))});
    EXPECT_EQ(entries("depth_profile") - before, c.counted ? 1. : 0.);
  }
}

TEST_F(Reducer, DepthProfileTakesTruncatedChargesAboveTheThreshold) {
  birth();
  // With the threshold at 10, 10.9 truncates to 10 and is not above it, while 11.0 is. The charges
  // of 1e12 and infinity do not fit an int and must still count as large, and NaN must not count.
  struct Case {
    double charge;
    bool counted;
  } cases[] = {
      {10.9, false}, {11.0, true}, {10.0, false}, {-50., false}, {1e12, true}, {-1e12, false},
      {std::numeric_limits<double>::quiet_NaN(), false},
      {std::numeric_limits<double>::infinity(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charge);
    const double before = entries("depth_profile");
    process({qxt_event(particle({}, {plane_hit(5, 0, c.charge)}))});
    EXPECT_EQ(entries("depth_profile") - before, c.counted ? 1. : 0.);
  }
  // ROOT numbers bins from 1, so plane 5 is bin 6. The content of 3 comes from 11.0, 1e12 and
  // infinity: a hit adds 1 whatever its charge.
  EXPECT_EQ(histogram(reducer, "depth_profile")->GetBinContent(6), 3.);
}

TEST_F(Reducer, OccupancyTakesTheBarModuloAndTheViewFromTheOrientation) {
  birth();
  // Orientation 0 goes to the xz plot and the other values used here, 1 and 2, go to yz. The
  // signal only decides whether a bar hit counts: signal 4 still adds 1. The zero plane charges do
  // not hold the bar hits back.
  process({qxt_event(particle({}, {plane_hit(7, 1, 0., {{125, 1}, {3, 0}}),
                                    plane_hit(8, 0, 0., {{61, 4}}),
                                    plane_hit(9, 2, 0., {{-1, 1}})}))});
  TH1* xz = reducer.histograms()[0];
  TH1* yz = reducer.histograms()[1];
  EXPECT_EQ(yz->GetBinContent(yz->GetBin(8, 6)), 1.);  // plane 7, bar 125 % 60 = 5
  EXPECT_EQ(xz->GetBinContent(xz->GetBin(9, 2)), 1.);  // plane 8, bar 1
  // -1 wraps through the unsigned 64-bit modulo: (2^64 - 1) % 60 = 15.
  EXPECT_EQ(yz->GetBinContent(yz->GetBin(10, 16)), 1.);
  EXPECT_EQ(xz->GetEntries(), 1.);
  EXPECT_EQ(yz->GetEntries(), 2.);  // the signal-0 hit adds nothing
}

TEST_F(Reducer, TrackPlotsNeedSpacePointsOnTheMother) {
  birth();
  // The plane-based plots, depth profile and occupancy, are filled without space points. The eight
  // track plots stay empty, and the daughter's points do not make up for those the mother lacks.
  ParticleSpec no_points;
  no_points.space_points = false;
  process({qxt_event(particle(no_points, {plane_hit(3, 0, 50., {{1, 1}})}), particle({}))});
  EXPECT_EQ(entries("depth_profile"), 1.);
  EXPECT_EQ(reducer.histograms()[0]->GetEntries(), 1.);
  for (const char* name : {"beam_profile", "range_primary", "range_secondary", "total_charge_ma",
                           "total_charge_sa", "charge_ratio_ma", "charge_ratio_sa", "chi2_density"})
    EXPECT_EQ(entries(name), 0.) << name;
}

TEST_F(Reducer, FillsTheTrackPlotsFromMotherAndDaughter) {
  birth();
  ParticleSpec mother;
  mother.range = 455.;
  mother.x = 12.;
  mother.y = -30.;
  mother.chi2 = 0.;
  mother.density = 1.;
  ParticleSpec daughter;
  daughter.range = 350.;
  daughter.space_points = false;  // the daughter's own points are not looked at
  // The trailing null gives a recon event without a QXT event, which has to be passed over without
  // disturbing the event before it.
  process({qxt_event(particle(mother), particle(daughter)), nullptr});

  auto* secondary = histogram(reducer, "range_secondary");
  EXPECT_EQ(secondary->GetBinContent(secondary->GetXaxis()->FindBin(350.)), 1.);
  auto* primary = histogram(reducer, "range_primary");
  EXPECT_EQ(primary->GetBinContent(primary->GetXaxis()->FindBin(455.)), 1.);
  auto* beam = histogram(reducer, "beam_profile");
  EXPECT_EQ(beam->GetBinContent(beam->GetXaxis()->FindBin(12.), beam->GetYaxis()->FindBin(-30.)), 1.);
  // Density exactly 1 stays inside the last X bin; chi2 0 lands at Y = 0.
  auto* chi2 = histogram(reducer, "chi2_density");
  // The X axis ends at 1.0001, so a bin is 0.050005 wide and 1 / 0.050005 = 19.998 falls into bin
  // 20. An axis ending at exactly 1 would put this density into the overflow bin.
  EXPECT_EQ(chi2->GetBinContent(20, 1), 1.);
  // The daughter carries the same default charges and ratios, so a count of 1 shows that only one
  // of the two particles is entered.
  for (const char* name : {"total_charge_ma", "total_charge_sa", "charge_ratio_ma", "charge_ratio_sa"})
    EXPECT_EQ(entries(name), 1.) << name;
}

// A daughter alone is not used, not even for the secondary range, yet the spill still counts
// towards the next refresh.
TEST_F(Reducer, EventWithoutMotherAddsNothing) {
  birth();
  process({qxt_event(nullptr, particle({}))});
  for (TH1* h : reducer.histograms()) EXPECT_EQ(h->GetEntries(), 0.) << h->GetName();
  EXPECT_EQ(reducer.spill_count(), 1);
}

// ---- refresh --------------------------------------------------------------------

TEST_F(Reducer, RefreshesEveryRefreshRateThPhysicsSpill) {
  birth(cards_with(R"("reduce_plot_refresh_rate": 3)"));
  std::vector<int> update_counts;
  // Repaints are due on physics spills 3 and 6. The start_of_burst spills in between must not
  // advance the count; if they did, the first repaint would come at i = 1.
  for (int i = 0; i < 7; ++i) {
    process({});
    process({}, "start_of_burst");
    update_counts.push_back(canvas(0)->GetUpdateCount());
  }
  EXPECT_EQ(update_counts, (std::vector<int>{0, 0, 1, 1, 1, 2, 2}));
}

TEST_F(Reducer, RepaintsAllCanvasesInOrder) {
  birth(cards_with(R"("reduce_plot_refresh_rate": 1)"));
  process({});
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(canvas(i)->GetUpdateCount(), 1) << i;
    EXPECT_FALSE(canvas(i)->IsModified()) << i;
    if (i > 0) {
      // The update serial grows from one canvas to the next, which proves the painting order; the
      // update counts alone would be the same in any order.
      EXPECT_GT(canvas(i)->GetLastUpdateSerial(), canvas(i - 1)->GetLastUpdateSerial());
    }
  }
}

TEST_F(Reducer, MatchEfficiencyIsSecondariesOverPrimaries) {
  birth(cards_with(R"("reduce_plot_refresh_rate": 1)"));
  ParticleSpec at_100;
  at_100.range = 105.;
  // Four mothers and one daughter give 1 / 4 = 0.250. Three mothers have range 105 and share the
  // bin from 100 to 110, while the fourth lies at 300, so the tallest primary bin holds 3.
  std::vector<QXTEvent*> events = {qxt_event(particle(at_100), particle({})),
                                   qxt_event(particle(at_100)), qxt_event(particle(at_100)),
                                   qxt_event(particle({}))};
  process(events);
  EXPECT_STREQ(text(4)->GetTitle(), "Match eff.: 0.250");
  EXPECT_DOUBLE_EQ(text(4)->GetX(), 950.);
  // The height is 0.65 of the tallest primary bin, here 0.65 * 3 = 1.95, so the text moves as the
  // histogram grows.
  EXPECT_DOUBLE_EQ(text(4)->GetY(), 0.65 * 3.);
}

TEST_F(Reducer, MotherFractionCountsTheBinsInsideTheCutLines) {
  // Whole bins are counted, chosen by their centres, and divided by all entries. With a density
  // cut of 0.98 even the last column, centred at 0.9750975, is left out, which gives 0.000 and not
  // the -1 of an empty plot. In the last case two of four entries lie beyond an axis, so the
  // result is 2 / 4.
  struct Case {
    const char* cuts;
    std::vector<std::pair<double, double>> density_chi2;  // (density, log10(1 + chi2))
    const char* text;
  } cases[] = {
      {R"("QXTdensityCut": 0.5, "QXTchi2Cut": 9)", {{0.9, 0.5}, {0.2, 0.5}}, "Mother frac.: 0.500"},
      // Bin 10's centre (0.4750475) is below 0.5: a density of 0.48 is not counted.
      {R"("QXTdensityCut": 0.5, "QXTchi2Cut": 9)", {{0.48, 0.5}, {0.52, 0.5}}, "Mother frac.: 0.500"},
      // Y bin 11's centre (1.05) is above 1.
      {R"("QXTdensityCut": 0.5, "QXTchi2Cut": 9)", {{0.9, 1.01}, {0.9, 0.99}}, "Mother frac.: 0.500"},
      // h = log10(201) = 2.3032: Y bins 1 to 23 are counted.
      {R"("QXTdensityCut": 0.5, "QXTchi2Cut": 200)", {{0.9, 2.25}, {0.9, 2.35}}, "Mother frac.: 0.500"},
      {R"("QXTdensityCut": 0.98, "QXTchi2Cut": 9)", {{0.99, 0.1}}, "Mother frac.: 0.000"},
      // Out-of-range entries count in the total, not in the bins.
      {R"("QXTdensityCut": 0.5, "QXTchi2Cut": 9)", {{0.9, 0.5}, {0.9, 5.}, {2., 0.5}, {0.9, 0.1}},
       "Mother frac.: 0.500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cuts);
    // The fraction is taken over all entries so far, so each case needs an empty histogram as well
    // as its own cuts.
    ReduceCppQXTPlot fresh;
    fresh.birth(std::string(R"({"QXTnumberOfBars": 60, "reduce_plot_refresh_rate": 1, )") + c.cuts + "}");
    std::vector<QXTEvent*> events;
    for (const auto& dc : c.density_chi2) {
      ParticleSpec spec;
      spec.density = dc.first;
      // Inverts the plotted quantity log10(1 + chi2), so the table can give Y positions directly:
      // 0.5 becomes a chi2 of about 2.162.
      spec.chi2 = std::pow(10., dc.second) - 1.;
      events.push_back(qxt_event(particle(spec)));
    }
    auto data = spill(events);
    fresh.process(data.get());
    TText* t = primitive<TText>(fresh.canvases()[7], "TText");
    EXPECT_STREQ(t->GetTitle(), c.text);
    EXPECT_DOUBLE_EQ(t->GetX(), 0.950095);
    EXPECT_DOUBLE_EQ(t->GetY(), 2.85);
  }
}

// A column whose centre lies exactly on the density cut is counted ("at or
// above"); comparing with <= instead of < dropped it and passed every test once.
TEST_F(Reducer, AColumnCentredExactlyOnTheDensityCutIsCounted) {
  birth();
  // The centres are read from a real axis instead of being worked out here, as the test needs the
  // very same double that the reducer compares with the cut.
  const TAxis* x_axis = histogram(reducer, "chi2_density")->GetXaxis();
  for (int column : {11, 20}) {
    SCOPED_TRACE(column);
    const double centre = x_axis->GetBinCenter(column);
    char cut[64];
    // Seventeen significant digits are enough to bring a double back unchanged through decimal
    // text, so the cut read from the datacard equals the centre to the last bit.
    std::snprintf(cut, sizeof cut, "%.17g", centre);
    ReduceCppQXTPlot fresh;
    fresh.birth(std::string(R"({"QXTnumberOfBars": 60, "reduce_plot_refresh_rate": 1, "QXTchi2Cut": 9, "QXTdensityCut": )") +
                cut + "}");
    // Exact equality is intended: if the cut came back even one bit off, the test would no longer
    // examine the boundary.
    ASSERT_EQ(fresh.density_cut(), centre);
    std::vector<QXTEvent*> events;
    // One entry lies in the column on the cut and one in the column below it. Counting only the
    // first gives 1 / 2; leaving out the boundary column would give 0.000.
    for (double density : {centre, x_axis->GetBinCenter(column - 1)}) {
      ParticleSpec spec;
      spec.density = density;
      spec.chi2 = 1.;  // log10(2) = 0.30, well under the chi2 cut
      events.push_back(qxt_event(particle(spec)));
    }
    auto data = spill(events);
    fresh.process(data.get());
    EXPECT_STREQ(primitive<TText>(fresh.canvases()[7], "TText")->GetTitle(), "Mother frac.: 0.500");
  }
}

TEST_F(Reducer, TextsAndCanvasesStayUntouchedBetweenRefreshes) {
  birth(cards_with(R"("reduce_plot_refresh_rate": 2)"));
  process({qxt_event(particle({}))});
  // The first spill is filled into the histograms but not shown: the text is still empty and the
  // canvas has not been updated.
  EXPECT_STREQ(text(4)->GetTitle(), "");
  EXPECT_EQ(canvas(4)->GetUpdateCount(), 0);
  process({qxt_event(particle({}), particle({}))});
  // The refresh comes after the second spill has been filled and covers both: two mothers and one
  // daughter give 0.500. The second spill alone would give 1.000.
  EXPECT_STREQ(text(4)->GetTitle(), "Match eff.: 0.500");
}

}  // namespace
}  // namespace ZOLT
