#include "decoder/SpillDecoder.hh"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include <simdjson.h>

#include "core/converters/JsonCppSpillConverter.hh"
#include "converter/JsonTrees.hh"
#include "core/util/JsonWrapper.hh"

// The framework's chain parses a spill into a Json::Value tree and converts the
// tree; building and freeing that tree is most of its cost. Here simdjson's DOM
// parser validates the whole text into its flat tape and the records are filled
// from the tape directly. The chain stays the judge of every text: whatever this
// walk would have to decide differently from it (an error and its wording, the
// last of two equal keys winning, integers beyond 64 bits that it reads as
// doubles) is declined, and the caller asks the chain.

namespace ZOLT {

namespace {

namespace dom = simdjson::dom;

// Thrown inside the walk when the text is declined; caught at its top.
struct Declined {};

[[noreturn]] void decline() { throw Declined(); }

template <std::size_t N>
bool is(std::string_view key, const char (&name)[N]) {
  return key.size() == N - 1 && std::memcmp(key.data(), name, N - 1) == 0;
}

// The known members met so far in one object. A member given twice is
// declined: the chain keeps the last value and never looks at the others.
class KnownMembers {
 public:
  // True when the member is to be read: met for the first time, and not null
  // (null and absent mean the same).
  bool take(unsigned member_bit, dom::element value) {
    if (_met & member_bit) decline();
    _met |= member_bit;
    return !value.is_null();
  }

 private:
  unsigned _met = 0;
};

dom::object as_object(dom::element value) {
  if (value.type() != dom::element_type::OBJECT) decline();
  return value.get_object().value_unsafe();
}

dom::array as_array(dom::element value) {
  if (value.type() != dom::element_type::ARRAY) decline();
  return value.get_array().value_unsafe();
}

std::string as_string(dom::element value) {
  if (value.type() != dom::element_type::STRING) decline();
  return std::string(value.get_string().value_unsafe());
}

// As jsoncpp's isInt()/asInt(): a number with an integral value in the 32-bit
// range, so 3.0 and -0.0 pass. An unsigned 64-bit integer is always beyond it.
int as_int(dom::element value) {
  switch (value.type()) {
    case dom::element_type::INT64: {
      const std::int64_t number = value.get_int64().value_unsafe();
      if (number < INT_MIN || number > INT_MAX) decline();
      return static_cast<int>(number);
    }
    case dom::element_type::DOUBLE: {
      const double number = value.get_double().value_unsafe();
      double integral_part = 0.;
      if (!(number >= INT_MIN && number <= INT_MAX) || std::modf(number, &integral_part) != 0.)
        decline();
      return static_cast<int>(number);
    }
    default:
      decline();
  }
}

// As jsoncpp's isDouble()/asDouble(): any number, integers converted.
double as_double(dom::element value) {
  switch (value.type()) {
    case dom::element_type::INT64:
      return static_cast<double>(value.get_int64().value_unsafe());
    case dom::element_type::UINT64:
      return static_cast<double>(value.get_uint64().value_unsafe());
    case dom::element_type::DOUBLE:
      return value.get_double().value_unsafe();
    default:
      decline();
  }
}

ThreeVector read_vector(dom::object json) {
  double xyz[3] = {0., 0., 0.};
  KnownMembers members;
  for (dom::key_value_pair m : json) {
    if (m.key.size() != 1) continue;
    const int axis = m.key[0] - 'x';
    if (axis < 0 || axis > 2) continue;
    if (members.take(1u << axis, m.value)) xyz[axis] = as_double(m.value);
  }
  return ThreeVector(xyz[0], xyz[1], xyz[2]);
}

QXTBarHit build_bar_hit(dom::object json) {
  QXTBarHit hit;
  KnownMembers members;
  for (dom::key_value_pair m : json) {
    if (is(m.key, "channel")) {
      if (members.take(1, m.value)) hit.SetChannel(as_int(m.value));
    } else if (is(m.key, "signal")) {
      if (members.take(2, m.value)) hit.SetSignal(as_int(m.value));
    }
  }
  return hit;
}

void fill_bar_hits(dom::array array, QXTPlaneHit& hit) {
  QXTPlaneHit::QXTBarHitArray& bars = hit.GetBarHits();
  bars.reserve(array.size());
  for (dom::element bar : array) bars.push_back(build_bar_hit(as_object(bar)));
}

std::unique_ptr<QXTPlaneHit> build_plane_hit(dom::object json) {
  std::unique_ptr<QXTPlaneHit> hit(new QXTPlaneHit());
  KnownMembers members;
  for (dom::key_value_pair m : json) {
    if (is(m.key, "plane")) {
      if (members.take(1, m.value)) hit->SetPlane(as_int(m.value));
    } else if (is(m.key, "orientation")) {
      if (members.take(2, m.value)) hit->SetOrientation(as_int(m.value));
    } else if (is(m.key, "charge")) {
      if (members.take(4, m.value)) hit->SetCharge(as_double(m.value));
    } else if (is(m.key, "bar_hits")) {
      if (members.take(8, m.value)) fill_bar_hits(as_array(m.value), *hit);
    }
  }
  return hit;
}

// The particle owns each hit the moment it is added, so a later decline frees
// them all; an empty list of the right capacity first spares reallocations.
void fill_plane_hits(dom::array array, QXTParticle& particle) {
  QXTParticle::QXTPlaneHitPArray reserved;
  reserved.reserve(array.size());
  particle.SetPlaneHits(std::move(reserved));
  for (dom::element hit : array) particle.AddPlaneHit(build_plane_hit(as_object(hit)).release());
}

void fill_space_points(dom::array array, QXTParticle& particle) {
  QXTParticle::QXTSpacePointPArray reserved;
  reserved.reserve(array.size());
  particle.SetSpacePoints(std::move(reserved));
  for (dom::element point : array) {
    std::unique_ptr<QXTSpacePoint> built(new QXTSpacePoint());
    built->SetPosition(read_vector(as_object(point)));
    particle.AddSpacePoint(built.release());
  }
}

void fill_track(dom::object json, QXTTrack& track) {
  KnownMembers members;
  for (dom::key_value_pair m : json) {
    if (is(m.key, "origin")) {
      if (members.take(1, m.value)) track.SetOrigin(read_vector(as_object(m.value)));
    } else if (is(m.key, "chi2")) {
      if (members.take(2, m.value)) track.SetChi2(as_double(m.value));
    } else if (is(m.key, "range")) {
      if (members.take(4, m.value)) track.SetRange(as_double(m.value));
    }
  }
}

// The particle's number members, in the order of their bits.
const struct {
  const char* key;
  std::size_t key_size;
  void (QXTParticle::*set)(double);
} kParticleNumbers[] = {
    {"plane_density", 13, &QXTParticle::SetPlaneDensity},
    {"total_charge_ma", 15, &QXTParticle::SetTotalChargeMA},
    {"total_charge_sa", 15, &QXTParticle::SetTotalChargeSA},
    {"charge_ratio_ma", 15, &QXTParticle::SetChargeRatioMA},
    {"charge_ratio_sa", 15, &QXTParticle::SetChargeRatioSA},
};

std::unique_ptr<QXTParticle> build_particle(dom::object json) {
  std::unique_ptr<QXTParticle> particle(new QXTParticle());
  QXTParticle& p = *particle;
  KnownMembers members;
  for (dom::key_value_pair m : json) {
    if (is(m.key, "plane_hits")) {
      if (members.take(1, m.value)) fill_plane_hits(as_array(m.value), p);
    } else if (is(m.key, "space_points")) {
      if (members.take(2, m.value)) fill_space_points(as_array(m.value), p);
    } else if (is(m.key, "track")) {
      if (members.take(4, m.value)) fill_track(as_object(m.value), p.GetTrack());
    } else {
      for (unsigned i = 0; i < sizeof kParticleNumbers / sizeof kParticleNumbers[0]; ++i) {
        const auto& number = kParticleNumbers[i];
        if (m.key.size() != number.key_size || std::memcmp(m.key.data(), number.key, number.key_size))
          continue;
        if (members.take(8u << i, m.value)) (p.*number.set)(as_double(m.value));
        break;
      }
    }
  }
  return particle;
}

std::unique_ptr<QXTEvent> build_qxt_event(dom::object json) {
  std::unique_ptr<QXTEvent> event(new QXTEvent());
  KnownMembers members;
  for (dom::key_value_pair m : json) {
    if (is(m.key, "mother")) {
      if (members.take(1, m.value)) event->SetMotherPtr(build_particle(as_object(m.value)).release());
    } else if (is(m.key, "daughter")) {
      if (members.take(2, m.value))
        event->SetDaughterPtr(build_particle(as_object(m.value)).release());
    }
  }
  return event;
}

std::unique_ptr<ReconEvent> build_recon_event(dom::object json) {
  std::unique_ptr<ReconEvent> event(new ReconEvent());
  KnownMembers members;
  for (dom::key_value_pair m : json) {
    if (is(m.key, "qxt_event") && members.take(1, m.value))
      event->SetQXTEvent(build_qxt_event(as_object(m.value)).release());
  }
  return event;
}

// The list is handed to the spill as soon as it exists, so the spill owns each
// event the moment it is built and a later decline frees them all.
void fill_recon_events(dom::array array, Spill& spill) {
  spill.SetReconEvents(new Spill::ReconEventPArray());
  Spill::ReconEventPArray& events = *spill.GetReconEvents();
  events.reserve(array.size());
  for (dom::element element : array) {
    std::unique_ptr<ReconEvent> built = build_recon_event(as_object(element));
    events.push_back(built.get());
    built.release();
  }
}

std::unique_ptr<Spill> build_spill(dom::object json) {
  std::unique_ptr<Spill> spill(new Spill());
  Spill& s = *spill;
  KnownMembers members;
  for (dom::key_value_pair m : json) {
    if (is(m.key, "daq_event_type")) {
      if (members.take(1, m.value)) s.SetDaqEventType(as_string(m.value));
    } else if (is(m.key, "run_number")) {
      if (members.take(2, m.value)) s.SetRunNumber(as_int(m.value));
    } else if (is(m.key, "spill_number")) {
      if (members.take(4, m.value)) s.SetSpillNumber(as_int(m.value));
    } else if (is(m.key, "recon_events")) {
      if (members.take(8, m.value)) fill_recon_events(as_array(m.value), s);
    }
  }
  return spill;
}

// ---------------------------------------------------------------------------
// One parser per thread. It keeps its buffers (the padded copy of the text, the
// tape, the string buffer) between calls, so a stream of spills of similar
// sizes allocates nothing here; the buffers of a text beyond the working size
// are given back when its call ends.

thread_local std::unique_ptr<dom::parser> t_parser;

dom::parser& thread_parser() {
  if (!t_parser) {
    std::unique_ptr<dom::parser> parser(new dom::parser());
    // Sets the depth limit for this parser and every reallocation it makes.
    if (parser->allocate(dom::MINIMAL_DOCUMENT_CAPACITY, kDecoderMaxDepth) !=
        simdjson::SUCCESS)
      throw std::bad_alloc();
    t_parser = std::move(parser);
  }
  return *t_parser;
}

// A byte order mark is no JSON and the chain refuses it; later simdjson
// releases skip one.
bool starts_with_byte_order_mark(std::string_view text) {
  return text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0;
}

std::unique_ptr<Data> decode_with(dom::parser& parser, std::string_view text) {
  if (starts_with_byte_order_mark(text)) return nullptr;
  dom::element root;
  if (parser.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS) return nullptr;
  if (root.type() != dom::element_type::OBJECT) return nullptr;
  try {
    std::unique_ptr<Data> data(new Data());
    data->SetSpill(build_spill(root.get_object().value_unsafe()).release());
    return data;
  } catch (const Declined&) {
    return nullptr;
  }
}

// Gives back the buffers of a text beyond the working size on every path out
// of a call, a bad_alloc included.
struct LargeBuffersRelease {
  ~LargeBuffersRelease() {
    if (t_parser && t_parser->capacity() > kDecoderWorkingTextBytes) t_parser.reset();
  }
};

}  // namespace

std::unique_ptr<Data> try_decode_spill(std::string_view text) {
  const LargeBuffersRelease release;
  return decode_with(thread_parser(), text);
}

std::unique_ptr<Data> decode_spill(const std::string& text) {
  std::unique_ptr<Data> data = try_decode_spill(text);
  if (data) return data;
  const ScopedJsonTree json(JsonWrapper::StringToJson(text));
  return std::unique_ptr<Data>(JsonCppSpillConverter().convert(&json.value()));
}

std::size_t decoder_capacity() { return t_parser ? t_parser->capacity() : 0; }

}  // namespace ZOLT
