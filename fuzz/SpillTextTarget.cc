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

namespace qxt_fuzz {

namespace {

const char kDatacards[] =
    R"({"QXTnumberOfBars": 60, "reduce_plot_refresh_rate": 2, "QXTchargeThreshold": 10,
        "QXTdensityCut": 0.5, "QXTchi2Cut": 9, "root_batch_mode": 1})";

// One reducer for the spills and one for the datacards, made once: building
// the plot set is the expensive part of birth.
ZOLT::ReduceCppQXTPlot& spill_reducer() {
  static ZOLT::ReduceCppQXTPlot* reducer = [] {
    auto* made = new ZOLT::ReduceCppQXTPlot();
    made->birth(kDatacards);
    return made;
  }();
  return *reducer;
}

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
  out.precision(17);
  const ZOLT::Spill* spill = data.GetSpill();
  if (!spill) return "no spill";
  out << spill->GetDaqEventType() << ' ' << spill->GetRunNumber() << ' '
      << spill->GetSpillNumber();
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

[[noreturn]] void disagree(const std::string& text, const std::string& tree,
                           const std::string& converter) {
  std::fprintf(stderr, "the two roads disagree on a text of %zu bytes\n tree: %s\n converter: %s\n",
               text.size(), tree.c_str(), converter.c_str());
  std::abort();
}

void expect_same(const std::string& text, const Outcome& tree, const Outcome& converter) {
  if (tree.failure != converter.failure) disagree(text, tree.failure, converter.failure);
  if (tree.data && converter.data) {
    const std::string tree_record = describe(*tree.data);
    const std::string converter_record = describe(*converter.data);
    if (tree_record != converter_record) disagree(text, tree_record, converter_record);
  }
}

void process(const std::unique_ptr<ZOLT::Data>& data) {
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
  expect_same(text, tree, converter);
  process(converter.data);
  birth(text);
}

}  // namespace qxt_fuzz
