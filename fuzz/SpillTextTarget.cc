/*
 * Takes one text along two roads to a Data, through a Json tree and through StringDataConverter,
 * and compares the failures by their text and the records by a printed description. The tree road
 * is then repeated on a copy prepared for parsing in place. Last, the converter's Data goes to one
 * long-lived reducer and the text itself serves as datacards for another. A mismatch aborts, while
 * exceptions derived from std::exception count as answers. Both reducers keep their state from one
 * input to the next.
 */
#include "fuzz/SpillTextTarget.hh"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <sstream>
#include <string>

#include "converter/converters/StringDataConverter.hh"
#include "core/converters/JsonCppSpillConverter.hh"
#include "core/records/QXTEvent.hh"
#include "core/records/QXTParticle.hh"
#include "core/records/QXTPlaneHit.hh"
#include "core/records/ReconEvent.hh"
#include "core/records/Spill.hh"
#include "core/util/JsonWrapper.hh"
#include "reducer/ReduceCppQXTPlot.hh"
#include "standins/zoltcpp/src/JsonWrapperBuffers.hh"

namespace qxt_fuzz {

namespace {

const char kDatacards[] =
    R"({"QXTnumberOfBars": 60, "reduce_plot_refresh_rate": 2, "QXTchargeThreshold": 10,
        "QXTdensityCut": 0.5, "QXTchi2Cut": 9, "root_batch_mode": 1})";

// One reducer for the spills and one for the datacards, made once: building
// the plot set is the expensive part of birth.
ZOLT::ReduceCppQXTPlot& spill_reducer() {
  // The static pointer is set on the first call and never deleted, so birth runs once and no
  // reducer is destroyed at exit.
  static ZOLT::ReduceCppQXTPlot* reducer = [] {
    auto* made = new ZOLT::ReduceCppQXTPlot();
    made->birth(kDatacards);
    return made;
  }();
  return *reducer;
}

// Kept apart from the spill reducer so that cards taken from an input cannot change how spills are
// plotted. Once one birth has succeeded, later ones take the path that reuses the plot set.
ZOLT::ReduceCppQXTPlot& datacards_reducer() {
  static ZOLT::ReduceCppQXTPlot* reducer = new ZOLT::ReduceCppQXTPlot();
  return *reducer;
}

void describe_particle(std::ostream& out, const ZOLT::QXTParticle* particle) {
  if (!particle) {
    out << "none";
    return;
  }
  out << "(";
  for (const ZOLT::QXTPlaneHit* hit : particle->GetPlaneHits()) {
    out << "hit " << hit->GetPlane() << ' ' << hit->GetOrientation() << ' ' << hit->GetCharge();
    for (const ZOLT::QXTBarHit& bar : hit->GetBarHits())
      out << " bar " << bar.GetChannel() << ' ' << bar.GetSignal();
    out << "; ";
  }
  const ZOLT::QXTTrack& track = particle->GetTrack();
  out << particle->GetSpacePoints().size() << " points; track " << track.GetOrigin().x() << ' '
      << track.GetOrigin().y() << ' ' << track.GetOrigin().z() << ' ' << track.GetChi2() << ' '
      << track.GetRange() << "; " << particle->GetPlaneDensity() << ' '
      << particle->GetTotalChargeMA() << ' ' << particle->GetTotalChargeSA() << ' '
      << particle->GetChargeRatioMA() << ' ' << particle->GetChargeRatioSA() << ")";
}

// Every field a Data built from a spill document carries, as text.
std::string describe(const ZOLT::Data& data) {
  std::ostringstream out;
  // Seventeen significant digits tell any two different finite doubles apart, so even a difference
  // in the last bit between two roads shows in the text.
  out.precision(17);
  const ZOLT::Spill* spill = data.GetSpill();
  if (!spill) return "no spill";
  out << spill->GetDaqEventType() << ' ' << spill->GetRunNumber() << ' '
      << spill->GetSpillNumber();
  // A missing event list gets its own wording, so it does not read the same as a list that is
  // present but empty.
  if (!spill->GetReconEvents()) return out.str() + " no events";
  for (const ZOLT::ReconEvent* event : *spill->GetReconEvents()) {
    out << "\nevent ";
    const ZOLT::QXTEvent* qxt = event->GetQXTEvent();
    if (!qxt) {
      out << "without qxt";
      continue;
    }
    describe_particle(out, qxt->GetMotherPtr());
    out << " / ";
    describe_particle(out, qxt->GetDaughterPtr());
  }
  return out.str();
}

// What one road made of a text: the Data it built, or the failure's text.
struct Outcome {
  std::unique_ptr<ZOLT::Data> data;
  std::string failure;
};

// On an exception data stays null and failure holds the text; on success failure stays empty.
Outcome through_tree(const std::string& text) {
  Outcome outcome;
  try {
    const Json::Value json = JsonWrapper::StringToJson(text);
    outcome.data.reset(ZOLT::JsonCppSpillConverter().convert(&json));
  } catch (const std::exception& error) {
    outcome.failure = error.what();
  }
  return outcome;
}

Outcome through_converter(const std::string& text) {
  Outcome outcome;
  try {
    outcome.data.reset(ZOLT::StringDataConverter().convert(&text));
  } catch (const std::exception& error) {
    outcome.failure = error.what();
  }
  return outcome;
}

[[noreturn]] void disagree(const char* roads, const std::string& text, const std::string& first,
                           const std::string& second) {
  std::fprintf(stderr, "%s disagree on a text of %zu bytes\n first: %s\n second: %s\n", roads,
               text.size(), first.c_str(), second.c_str());
  std::abort();
}

void expect_same(const char* roads, const std::string& text, const Outcome& first,
                 const Outcome& second) {
  // Equal failure texts mean that both roads failed alike or that neither threw. After a shared
  // failure both data pointers are null and there is no record to compare.
  if (first.failure != second.failure) disagree(roads, text, first.failure, second.failure);
  if (first.data && second.data) {
    const std::string first_record = describe(*first.data);
    const std::string second_record = describe(*second.data);
    if (first_record != second_record) disagree(roads, text, first_record, second_record);
  }
}

// The module hands the parser texts with room past their end, which it reads
// in place: the bytes there, whatever they are, must change nothing.
std::string read_in_place_copy(const std::string& text) {
  // The filler follows from the length of the text, so an input meets the same one on every
  // replay: 10 bytes give 10 % 8 = 2, the quote. A parser reading past the end would be misled by
  // it; the '1', for instance, would lengthen a number that ends the text.
  static const char kFillers[] = {' ', '1', '"', ']', '}', 'e', '\\', '\0'};
  return JsonWrapper::ReadInPlaceCopy(text, kFillers[text.size() % sizeof(kFillers)]);
}

void process(const std::unique_ptr<ZOLT::Data>& data) {
  // A text that failed to convert leaves no Data to process.
  if (!data) return;
  try {
    spill_reducer().process(data.get());
  } catch (const std::exception&) {
    // A spill the reducer refuses (no event list, no spill) is an answer too.
  }
}

void birth(const std::string& text) {
  try {
    datacards_reducer().birth(text);
  } catch (const std::exception&) {
    // Datacards that do not parse or that are refused.
  }
}

}  // namespace

void run_spill_text(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const Outcome tree = through_tree(text);
  const Outcome converter = through_converter(text);
  // Both comparisons come before the reducer is given the Data, which it receives through a
  // non-const pointer.
  expect_same("the tree and the converter", text, tree, converter);
  expect_same("the copied and the in-place text", text, tree,
              through_tree(read_in_place_copy(text)));
  process(converter.data);
  birth(text);
}

}  // namespace qxt_fuzz
