/*
 * Fills a fixed set of ROOT histograms from the events of physics spills and redraws their
 * canvases every few spills. Birth reads the datacards, builds the plot set the first time and
 * lists its canvas wrappers in the output image; a later birth empties the histograms and moves
 * the cut lines. Processing checks the spill, stamps the image with run and spill number, fills
 * the plots from each event's mother particle, and at the refresh rate renews the summary texts
 * and repaints. Birth must have succeeded once before a spill is accepted.
 */
#include "reducer/ReduceCppQXTPlot.hh"

#include <cmath>
#include <cstdint>
#include <limits>

#include <json/json.h>

#include "TCanvas.h"
#include "TH1.h"
#include "TH2.h"
#include "TLegend.h"
#include "TLine.h"
#include "TROOT.h"
#include "TString.h"
#include "TText.h"
#include "TVirtualPad.h"

#include "converter/JsonTrees.hh"
#include "core/plots/ReduceCppTools.hh"
#include "core/plots/TH2QXT.hh"
#include "core/records/CanvasWrapper.hh"
#include "core/records/Image.hh"
#include "core/records/QXTEvent.hh"
#include "core/records/QXTParticle.hh"
#include "core/records/QXTPlaneHit.hh"
#include "core/records/ReconEvent.hh"
#include "core/records/Spill.hh"
#include "core/util/Exception.hh"
#include "core/util/JsonWrapper.hh"

namespace ZOLT {

namespace {

const char kClassName[] = "ReduceCppQXTPlot";
const char kPhysicsEvent[] = "physics_event";

// Truncates toward zero into the 32-bit range, saturating at its ends, so that a
// charge beyond the range (or an absurd bin sum) never converts with undefined
// behaviour. NaN has no integer value: callers test for it first.
int saturating_truncate(double value) {
  // Both limits are exact as doubles, so only values strictly between them reach the cast: 3e9
  // gives 2147483647, and -2.7 gives -2.
  if (value >= static_cast<double>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  if (value <= static_cast<double>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

// The chi2 coordinate of the chi2-density plot, and the height of its cut line.
double chi2_coordinate(double chi2) { return std::log10(1. + chi2); }

const char kBirthLocation[] = "ReduceCppQXTPlot::_birth";

// The card's value as the datacards wrote it (-1, 0.5, "sixty"), with at most
// 15 significant digits so that -1e300 does not read -1.0000000000000001e+300.
std::string card_text(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  // With no indentation the writer puts an array or object on one line, which keeps the message on
  // one line too.
  writer["indentation"] = "";
  writer["precision"] = 15;
  return Json::writeString(writer, value);
}

// Builds messages such as: Datacard "QXTnumberOfBars" must be at least 1, got 0.
[[noreturn]] void refuse_card(const char* key, const std::string& rule, const Json::Value& value) {
  throw Exception(Exception::recoverable,
                  std::string("Datacard \"") + key + "\" " + rule + ", got " + card_text(value),
                  kBirthLocation);
}

// jsoncpp's own conversion error ("Value is not convertible to double.") does
// not say which card it was: the key is put in front of it.
template <typename T, typename Convert>
T convert_card(const Json::Value& cards, const char* key, Convert convert) {
  // A key absent from the cards yields a null value, which jsoncpp converts to 0 without an error.
  // A missing charge threshold therefore reads as 0, while a missing number of bars fails the
  // later check for at least 1.
  const Json::Value& value = cards[key];
  try {
    return convert(value);
  } catch (const Json::Exception& error) {
    throw Exception(Exception::recoverable, std::string("Datacard \"") + key + "\": " + error.what(),
                    kBirthLocation);
  }
}

// A fractional card is truncated (60.9 gives 60); a string or a number outside the int range ends
// in the exception of convert_card.
int int_card(const Json::Value& cards, const char* key) {
  return convert_card<int>(cards, key, [](const Json::Value& value) { return value.asInt(); });
}

// jsoncpp's asDouble() converts an unsigned integer through its half, which
// rounds twice (9223372036854776833 read 2^63, not 2^63 + 2048).
double double_card(const Json::Value& cards, const char* key) {
  return convert_card<double>(cards, key, [](const Json::Value& value) {
    if (value.type() == Json::uintValue) return static_cast<double>(value.asUInt64());
    return value.asDouble();
  });
}

// Both cards read this way become the right side of a modulo, where zero would be undefined
// behaviour. The message shows the converted number, so a card of 0.5 is reported as 0.
int positive_int_card(const Json::Value& cards, const char* key) {
  const int value = int_card(cards, key);
  if (value < 1) refuse_card(key, "must be at least 1", Json::Value(value));
  return value;
}

// The cut is drawn and counted at the height log10(1 + cut), which has no
// value at or below -1.
double chi2_cut_card(const Json::Value& cards, const char* key) {
  const double value = double_card(cards, key);
  // Written as a negated comparison so that NaN is refused too; value <= -1 would let it pass. A
  // cut of -0.5 is accepted and gives a height of about -0.301.
  if (!(value > -1.)) refuse_card(key, "must be greater than -1", cards[key]);
  return value;
}

}  // namespace

// No ROOT object is made here. They come with the first birth, and until then the empty _canvases
// marks the reducer as not yet born.
ReduceCppQXTPlot::ReduceCppQXTPlot()
    : ReduceBase<Data, ImageData>(kClassName),
      _number_of_bars(0),
      _spill_count(0),
      _refresh_rate(0),
      _charge_threshold(0.),
      _density_cut(0.),
      _chi2_cut(0.),
      _h_range_primary(nullptr),
      _h_range_secondary(nullptr),
      _h_total_charge_ma(nullptr),
      _h_total_charge_sa(nullptr),
      _h_charge_ratio_ma(nullptr),
      _h_charge_ratio_sa(nullptr),
      _h_depth_profile(nullptr),
      _h_beam_profile(nullptr),
      _h_chi2_density(nullptr),
      _h_occupancy_xz(nullptr),
      _h_occupancy_yz(nullptr),
      _leg_range(nullptr),
      _leg_charge(nullptr),
      _text_match_eff(nullptr),
      _text_mother_frac(nullptr),
      _line_density_cut(nullptr),
      _line_chi2_cut(nullptr) {}

// The ROOT objects are not deleted: the canvas wrappers handed out in images
// refer to the canvases for the rest of the process.
ReduceCppQXTPlot::~ReduceCppQXTPlot() {}

// Leaves the reducer configured, with empty histograms and a spill count of zero. The cards are
// read before anything is built or reset, so refused cards leave existing plots and counts alone,
// and on a first birth they leave _canvases empty, so that process keeps refusing spills.
void ReduceCppQXTPlot::_birth(const std::string& datacards) {
  if (!_output_record) {
    throw Exception(Exception::nonRecoverable, "The output is disconnected.", kBirthLocation);
  }
  // An image that is already there is kept, because it holds the wrappers added by the first
  // birth.
  if (!_output_record->GetImage()) _output_record->SetImage(new Image());

  const ScopedJsonTree cards(JsonWrapper::StringToJson(datacards));
  read_datacards(cards.value());
  // Must come before the canvases are built: in batch mode ROOT opens no window for them.
  set_batch_mode(cards.value());

  // The driver births the same reducer again for the next run: the plot set
  // built the first time stays (the image already lists its wrappers), only
  // the cut lines follow the new cuts.
  const bool first_birth = _canvases.empty();
  if (first_birth) {
    build_plot_set();
  } else {
    place_cut_lines();
  }
  std::vector<CanvasWrapper*> wrappers;
  if (first_birth) wrappers = make_canvas_wrappers();
  reset();
  Image* image = _output_record->GetImage();
  // Reached with wrappers only on the first birth; adding them again would list each canvas twice.
  for (CanvasWrapper* wrapper : wrappers) image->CanvasWrappersPushBack(wrapper);
}

// Nothing is released, so a later birth finds the plot set and reuses it.
void ReduceCppQXTPlot::_death() {}

// All five values are read before any is stored, so datacards that are refused
// leave the reducer configured as it was.
void ReduceCppQXTPlot::read_datacards(const Json::Value& cards) {
  const int number_of_bars = positive_int_card(cards, "QXTnumberOfBars");
  const int refresh_rate = positive_int_card(cards, "reduce_plot_refresh_rate");
  const double charge_threshold = double_card(cards, "QXTchargeThreshold");
  const double density_cut = double_card(cards, "QXTdensityCut");
  const double chi2_cut = chi2_cut_card(cards, "QXTchi2Cut");

  // The number is at least 1 here, so the conversion to unsigned keeps its value.
  _number_of_bars = static_cast<std::size_t>(static_cast<std::int64_t>(number_of_bars));
  _refresh_rate = refresh_rate;
  _charge_threshold = charge_threshold;
  _density_cut = density_cut;
  _chi2_cut = chi2_cut;
}

// Batch mode is only ever switched on: an explicit integer 0 leaves ROOT's
// setting alone, anything that is not an integer counts as "on".
void ReduceCppQXTPlot::set_batch_mode(const Json::Value& cards) {
  // A missing card is null and not an integer, so batch mode is also switched on when the card is
  // left out. A card of 0.0 counts as the integer 0.
  const Json::Value& batch = cards["root_batch_mode"];
  if (!batch.isInt() || batch.asInt() != 0) gROOT->SetBatch(kTRUE);
}

// Clears contents and entry counts but keeps binning and titles. With the entries at zero, both
// summary fractions are back to -1 until new events arrive.
void ReduceCppQXTPlot::reset() {
  for (TH1* histogram : _histos) histogram->Reset("");
  _spill_count = 0;
}

// The order matters: the legends take pointers to the histograms, and _histos can be filled only
// once these exist. The cut lines need the cuts that read_datacards stored before.
void ReduceCppQXTPlot::build_plot_set() {
  build_canvases();
  build_histograms();
  build_legends();
  build_texts();
  build_cut_lines();
  // Everything reset() has to empty must be listed here; a histogram left out would carry its
  // entries into the next run.
  _histos = {_h_occupancy_xz->GetHistogram(), _h_occupancy_yz->GetHistogram(),
             _h_beam_profile,    _h_depth_profile,
             _h_range_primary,   _h_range_secondary,
             _h_total_charge_ma, _h_total_charge_sa,
             _h_charge_ratio_ma, _h_charge_ratio_sa,
             _h_chi2_density};
}

// The position in this list is the index that make_canvas_wrappers uses, so a canvas inserted or
// moved here needs the same change there.
void ReduceCppQXTPlot::build_canvases() {
  _canvases = {
      new TCanvas("QXTReduce_occ_xz", "QXT xz occupancy", 1000, 1200),
      new TCanvas("QXTReduce_occ_yz", "QXT yz occupancy", 1000, 1200),
      new TCanvas("QXTReduce_beam_profile", "QXT xy beam profile", 1200, 1200),
      new TCanvas("QXTReduce_depth_profile", "QXT depth profile", 1600, 1200),
      new TCanvas("QXTReduce_range", "QXT range", 1600, 1200),
      new TCanvas("QXTReduce_total_charge", "QXT total charge", 1600, 1200),
      new TCanvas("QXTReduce_charge_ratio", "QXT charge ratio", 1600, 1200),
      new TCanvas("QXTReduce_chi2_density", "QXT chi2 vs density", 1600, 1200),
  };
}

namespace {

// A null x_title leaves the axis untitled and colour 0 keeps ROOT's default line colour. The
// second histogram of each overlaid pair is made without a title, in red.
TH1F* make_line_histogram(const char* name, const char* title, int bins, double low,
                          double high, const char* x_title, short colour) {
  TH1F* histogram = new TH1F(name, title, bins, low, high);
  if (x_title) histogram->GetXaxis()->SetTitle(x_title);
  histogram->SetLineWidth(2);
  if (colour) histogram->SetLineColor(colour);
  return histogram;
}

const short kRed = 2;

}  // namespace

void ReduceCppQXTPlot::build_histograms() {
  _h_occupancy_xz = new TH2QXT("occupancy_xz", "Occupancy in the xz plane");
  _h_occupancy_yz = new TH2QXT("occupancy_yz", "Occupancy in the yz plane");

  // The odd number of bins puts zero in the middle of a bin: each is 1000 / 59, about 16.9 mm,
  // wide, and bin 30 is centred on 0.
  _h_beam_profile =
      new TH2F("beam_profile", "Beam profile in the xy plane", 59, -500., 500., 59, -500., 500.);
  _h_beam_profile->GetXaxis()->SetTitle("x [mm]");
  _h_beam_profile->GetYaxis()->SetTitle("y [mm]");

  // One bin for each plane number from 0 to 47; plane 48 would land in the overflow bin.
  _h_depth_profile = make_line_histogram("depth_profile", "Beam profile along the Z axis", 48,
                                         0., 48., "Plane ID", 0);
  // Bins of 10 mm. A range of 1000 mm or more goes to the overflow bin but still counts in
  // GetEntries(), which match_efficiency relies on.
  _h_range_primary =
      make_line_histogram("range_primary", "QXT range", 100, 0., 1000., "Range [mm]", 0);
  _h_range_secondary =
      make_line_histogram("range_secondary", "QXT range", 100, 0., 1000., nullptr, kRed);
  _h_total_charge_ma = make_line_histogram("total_charge_ma", "QXT total charge", 100, 0.,
                                           5000., "Charge [ADC]", 0);
  _h_total_charge_sa =
      make_line_histogram("total_charge_sa", "QXT total charge", 100, 0., 5000., nullptr, kRed);
  _h_charge_ratio_ma = make_line_histogram("charge_ratio_ma", "QXT charge ratio", 50, 0., 2.,
                                           "#bar{Q}_{4/5}/#bar{Q}_{1/5}", 0);
  _h_charge_ratio_sa =
      make_line_histogram("charge_ratio_sa", "QXT charge ratio", 50, 0., 2., nullptr, kRed);

  // ROOT leaves the upper edge out of the last bin, so the limit of 1.0001 keeps a density of
  // exactly 1 out of the overflow. The vertical axis has 30 bins of 0.1 and ends at 3, which
  // corresponds to a chi2 of 999.
  _h_chi2_density = new TH2F("chi2_density",
                             "Normalised #chi^{2} against plane density #rho_{P}", 20, 0.,
                             1.0001, 30, 0., 3.);
  _h_chi2_density->GetXaxis()->SetTitle("#rho_{P}");
  _h_chi2_density->GetYaxis()->SetTitle("log_{10}(1+#hat{#chi}_{X}^{2}+#hat{#chi}_{Y}^{2})");
}

namespace {

TLegend* make_legend(TH1* first, const char* first_label, TH1* second, const char* second_label) {
  // With the NDC option the corners are fractions of the pad, so the legend stays in place
  // whatever the axis ranges are.
  TLegend* legend = new TLegend(0.65, 0.7, 0.88, 0.88, "", "brNDC");
  legend->SetLineColor(0);
  legend->SetFillColor(0);
  legend->AddEntry(first, first_label, "l");
  legend->AddEntry(second, second_label, "l");
  return legend;
}

TText* make_summary_text() {
  TText* text = new TText();
  // Code 32 means right-aligned and vertically centred: the text ends at the x that update() gives
  // and grows to the left.
  text->SetTextAlign(32);
  text->SetTextSize(0.05);
  return text;
}

}  // namespace

// Needs the histograms to exist. The charge legend is placed on two canvases, total charge and
// charge ratio, as both draw MA in the default colour and SA in red.
void ReduceCppQXTPlot::build_legends() {
  _leg_range = make_legend(_h_range_primary, "Primary", _h_range_secondary, "Secondary");
  _leg_charge = make_legend(_h_total_charge_ma, "MAPMT", _h_total_charge_sa, "SAPMT");
}

void ReduceCppQXTPlot::build_texts() {
  _text_match_eff = make_summary_text();
  _text_mother_frac = make_summary_text();
}

// The two lines meet at (density cut, height) and frame the lower right region that
// mother_fraction counts. With a density cut of 0.5 and a chi2 cut of 9 the height is log10(10) =
// 1, so they run from (0.5, 0) to (0.5, 1) and on to (1, 1).
void ReduceCppQXTPlot::build_cut_lines() {
  const double height = chi2_coordinate(_chi2_cut);
  _line_density_cut = new TLine(_density_cut, 0., _density_cut, height);
  _line_density_cut->SetLineWidth(2);
  _line_chi2_cut = new TLine(_density_cut, height, 1., height);
  _line_chi2_cut->SetLineWidth(2);
}

// Moves the existing lines instead of making new ones, because the wrappers from the first birth
// were given these objects. The end points must stay the same as in build_cut_lines.
void ReduceCppQXTPlot::place_cut_lines() {
  const double height = chi2_coordinate(_chi2_cut);
  _line_density_cut->SetX1(_density_cut);
  _line_density_cut->SetY1(0.);
  _line_density_cut->SetX2(_density_cut);
  _line_density_cut->SetY2(height);
  _line_chi2_cut->SetX1(_density_cut);
  _line_chi2_cut->SetY1(height);
  _line_chi2_cut->SetX2(1.);
  _line_chi2_cut->SetY2(height);
}

// Pairs each canvas with what is drawn on it, so it needs the complete plot set. The reducer keeps
// no copy of the returned pointers; _birth passes them to the image.
std::vector<CanvasWrapper*> ReduceCppQXTPlot::make_canvas_wrappers() {
  TCanvas* const* c = _canvases.data();
  return {
      ReduceCppTools::get_canvas_qxt_wrapper(c[0], _h_occupancy_xz, "QXT_occupancy_xz",
                                             "QXT xz occupancy"),
      ReduceCppTools::get_canvas_qxt_wrapper(c[1], _h_occupancy_yz, "QXT_occupancy_yz",
                                             "QXT yz occupancy"),
      ReduceCppTools::get_canvas_wrapper(c[2], _h_beam_profile, "QXT_profile_xy",
                                         "QXT xy beam profile", "COLZ"),
      ReduceCppTools::get_canvas_wrapper(c[3], _h_depth_profile, "QXT_profile_z",
                                         "QXT z depth profile", ""),
      ReduceCppTools::get_canvas_multi_wrapper(
          c[4], {_h_range_primary, _h_range_secondary, _leg_range, _text_match_eff},
          "QXT_range", "QXT range", ""),
      ReduceCppTools::get_canvas_multi_wrapper(
          c[5], {_h_total_charge_ma, _h_total_charge_sa, _leg_charge}, "QXT_total_charge",
          "QXT total charge", ""),
      ReduceCppTools::get_canvas_multi_wrapper(
          c[6], {_h_charge_ratio_ma, _h_charge_ratio_sa, _leg_charge}, "QXT_charge_ratio",
          "QXT charge ratio", ""),
      ReduceCppTools::get_canvas_multi_wrapper(
          c[7], {_h_chi2_density, _text_mother_frac, _line_density_cut, _line_chi2_cut},
          "QXT_chi2_density", "QXT chi2 vs density", "COLZ"),
  };
}

void ReduceCppQXTPlot::_process(Data* data) {
  // Every refusal of a spill names this function as where it happened.
  const auto refuse = [](const char* why) {
    return Exception(Exception::recoverable, why, "ReduceCppQXTPlot::_process");
  };
  // Without a birth the histogram pointers are null and the refresh rate is 0, so filling and the
  // modulo below would both fail.
  if (_canvases.empty()) throw refuse("birth has not run: call birth(datacards) before process");
  if (!data) throw refuse("Data was NULL");
  Spill* spill = data->GetSpill();
  if (!spill) throw refuse("Spill was NULL");

  const std::string event_type = spill->GetDaqEventType();
  // Spills of other types are passed over without an error, even when they have no event list.
  // They do not count towards the refresh and leave the image's run and spill numbers unchanged.
  if (event_type != kPhysicsEvent) return;

  Spill::ReconEventPArray* recon_events = spill->GetReconEvents();
  if (!recon_events) throw refuse("ReconEvents were NULL");

  const int run_number = spill->GetRunNumber();
  const int spill_number = spill->GetSpillNumber();
  // The record is stamped only after the last check, so a refused spill leaves it as it was.
  _output_record->SetEventType(event_type);
  Image* image = _output_record->GetImage();
  image->SetRunNumber(run_number);
  image->SetSpillNumber(spill_number);

  for (ReconEvent* recon_event : *recon_events) {
    QXTEvent* qxt_event = recon_event->GetQXTEvent();
    if (qxt_event) fill_qxt_plots(qxt_event);
  }

  // Counts physics spills, including those in which no event had QXT data. At a refresh rate of 2
  // the canvases are repainted after the 2nd, 4th and 6th spill since birth.
  ++_spill_count;
  if (_spill_count % _refresh_rate == 0) update();
}

// Works in two stages: the plane and bar plots are filled for any mother particle, the track and
// charge plots only if it has space points.
void ReduceCppQXTPlot::fill_qxt_plots(QXTEvent* event) {
  const QXTParticle* mother = event->GetMotherPtr();
  if (!mother) return;

  for (const QXTPlaneHit* plane_hit : mother->GetPlaneHits()) {
    const int plane = plane_hit->GetPlane();
    const double charge = plane_hit->GetCharge();
    // The fraction is dropped before the strict comparison: with a threshold of 10 a charge of
    // 10.9 becomes 10 and is not counted, while 11 is. NaN is tested first, as saturating_truncate
    // requires.
    if (!std::isnan(charge) && saturating_truncate(charge) > _charge_threshold)
      _h_depth_profile->Fill(plane);

    // Orientation 0 goes to the xz plot and any other value to the yz plot.
    TH2QXT* occupancy = plane_hit->GetOrientation() == 0 ? _h_occupancy_xz : _h_occupancy_yz;
    for (const QXTBarHit& bar_hit : plane_hit->GetBarHits()) {
      if (bar_hit.GetSignal() == 0) continue;
      // A negative channel wraps through the unsigned 64-bit modulo, as the
      // bar numbering of the readout expects.
      const std::size_t bar =
          static_cast<std::size_t>(static_cast<std::int64_t>(bar_hit.GetChannel())) %
          _number_of_bars;
      // The modulo keeps bar between 0 and the number of bars minus 1, which fits an int because
      // the card was read as one. With 60 bars channel 65 gives bar 5, and channel -1 gives 15,
      // not 59, since 2^64 - 1 leaves 15 when divided by 60.
      occupancy->Fill(plane, static_cast<int>(bar));
    }
  }

  // Leaving before the range histograms are filled also keeps a mother without space points out of
  // the match efficiency.
  if (mother->GetSpacePoints().empty()) return;
  const QXTTrack& track = mother->GetTrack();
  _h_beam_profile->Fill(track.GetOrigin().x(), track.GetOrigin().y());
  _h_range_primary->Fill(track.GetRange());
  // A daughter adds an entry only next to one of its mother, so the secondary entries never
  // outnumber the primary ones.
  if (const QXTParticle* daughter = event->GetDaughterPtr())
    _h_range_secondary->Fill(daughter->GetTrack().GetRange());
  _h_total_charge_ma->Fill(mother->GetTotalChargeMA());
  _h_total_charge_sa->Fill(mother->GetTotalChargeSA());
  _h_charge_ratio_ma->Fill(mother->GetChargeRatioMA());
  _h_charge_ratio_sa->Fill(mother->GetChargeRatioSA());
  // Uses the same transform as the cut line, so points and line share one scale: a chi2 of 9 is
  // plotted at 1.
  _h_chi2_density->Fill(mother->GetPlaneDensity(), chi2_coordinate(track.GetChi2()));
}

// The share of plotted mothers that have a daughter: 3 secondary entries for 4 primary ones give
// 0.75. With no entries it returns -1, which no real share can equal.
double ReduceCppQXTPlot::match_efficiency() const {
  const double primaries = _h_range_primary->GetEntries();
  if (primaries == 0.) return -1.;
  return _h_range_secondary->GetEntries() / primaries;
}

// Counts the chi2-density bins inside the two cut lines: X centre at or above
// the density cut, Y centre at or below the chi2 cut. The walk goes down from
// the densest column and stops at the first column below the cut.
double ReduceCppQXTPlot::mother_fraction() const {
  const double height = chi2_coordinate(_chi2_cut);
  const TAxis* x_axis = _h_chi2_density->GetXaxis();
  const TAxis* y_axis = _h_chi2_density->GetYaxis();
  int mothers = 0;
  for (int i = x_axis->GetNbins(); i >= 1; --i) {
    // Bin centres rise with the index, so every column further down fails as well. With a cut of
    // 0.5, column 11 (centre about 0.525) is the last one counted and column 10 (about 0.475) ends
    // the walk.
    if (x_axis->GetBinCenter(i) < _density_cut) break;
    for (int j = 1; j <= y_axis->GetNbins(); ++j) {
      // The rows rise in the same way: at a height of 1 the rows 1 to 10 count, the last centred
      // on 0.95, and row 11 at 1.05 stops the loop.
      if (y_axis->GetBinCenter(j) > height) break;
      // The sum is formed as a double and then brought back to int, so a huge bin content stops at
      // the int limit instead of overflowing.
      mothers = saturating_truncate(mothers + _h_chi2_density->GetBinContent(i, j));
    }
  }
  // The entries include fills outside the axis ranges, which the loops over bins 1 to N leave out;
  // such events lower the fraction.
  const double entries = _h_chi2_density->GetEntries();
  if (entries == 0.) return -1.;
  return mothers / entries;
}

// The texts are placed in axis coordinates: the efficiency at x = 950 and at 65% of the tallest
// primary bin, so it moves up as the histogram grows. Without entries it reads -1.000. Repainting
// comes last so that the canvases show the new texts.
void ReduceCppQXTPlot::update() {
  const TAxis* range_axis = _h_range_primary->GetXaxis();
  _text_match_eff->SetText(0.95 * range_axis->GetXmax(), 0.65 * _h_range_primary->GetMaximum(),
                           TString::Format("Match eff.: %.3f", match_efficiency()));

  _text_mother_frac->SetText(0.95 * _h_chi2_density->GetXaxis()->GetXmax(),
                             0.95 * _h_chi2_density->GetYaxis()->GetXmax(),
                             TString::Format("Mother frac.: %.3f", mother_fraction()));
  repaint_canvases();
}

void ReduceCppQXTPlot::repaint_canvases() {
  for (TCanvas* canvas : _canvases) {
    // Modified() marks the pad as changed, and Update() then redraws it at once. Without the mark
    // ROOT may see nothing to repaint, since filling a histogram does not flag its canvas. cd()
    // also changes ROOT's current pad, which is the last canvas after the loop.
    canvas->cd()->Modified();
    canvas->Update();
  }
}

}  // namespace ZOLT
