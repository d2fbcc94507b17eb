#include "core/converters/JsonCppSpillConverter.hh"

#include <cstring>
#include <memory>
#include <string>

#include "core/util/Exception.hh"

// Each object is walked once, member by member, dispatching on the key: a
// jsoncpp object is a std::map, so looking every known key up in turn would
// cost a tree search per key whether or not the member is there. Records start
// at their defaults (zero, empty, null), so absent and null members need no
// work at all; lists are sized from their arrays before they are filled.

namespace ZOLT {

namespace {

// Where a value sits in the document. Nodes live on the stack of the walk and
// the text is composed only when an error is reported, so a well-formed spill
// costs no string building.
struct Path {
  const Path* parent;
  const char* member;       // null for an array element
  Json::ArrayIndex index;   // meaningful for an array element only

  Path child(const char* name) const { return Path{this, name, 0}; }
  Path element(Json::ArrayIndex i) const { return Path{this, nullptr, i}; }

  void append_to(std::string& out) const {
    if (parent) parent->append_to(out);
    if (member) {
      if (!out.empty()) out += '.';
      out += member;
    } else {
      out += '[';
      out += std::to_string(index);
      out += ']';
    }
  }

  std::string text() const {
    std::string out;
    append_to(out);
    return out;
  }
};

[[noreturn]] void fail(const Path& path, const char* expectation) {
  throw Exception(Exception::recoverable, path.text() + ": expected " + expectation,
                  "JsonCppSpillConverter::_convert");
}

// One member of an object during the walk: its key and value.
struct Member {
  const char* key;
  std::size_t key_size;
  const Json::Value& value;

  template <std::size_t N>
  bool is(const char (&name)[N]) const {
    return key_size == N - 1 && std::memcmp(key, name, N - 1) == 0;
  }
};

// Calls visit(member) for each member whose value is not null: absent and
// null members mean the same, "not given".
template <typename Visit>
void for_each_given_member(const Json::Value& object, Visit visit) {
  const Json::Value::const_iterator end = object.end();
  for (Json::Value::const_iterator it = object.begin(); it != end; ++it) {
    const Json::Value& value = *it;
    if (value.isNull()) continue;
    const char* key_end = nullptr;
    const char* key = it.memberName(&key_end);
    visit(Member{key, static_cast<std::size_t>(key_end - key), value});
  }
}

const Json::Value& as_object(const Json::Value& value, const Path& path) {
  if (!value.isObject()) fail(path, "an object");
  return value;
}

const Json::Value& as_array(const Json::Value& value, const Path& path) {
  if (!value.isArray()) fail(path, "an array");
  return value;
}

// jsoncpp's isInt() also admits doubles with an integral value in range (3.0),
// which is what the writers of these documents may produce; a fraction or a
// number outside 32 bits is refused.
int as_int(const Json::Value& value, const Path& path) {
  if (!value.isInt()) fail(path, "an integer");
  return value.asInt();
}

// isDouble() is true for every JSON number and false for booleans. jsoncpp's
// asDouble() converts an unsigned integer through its half (value / 2, then
// times 2), which rounds twice: 9223372036854776833 read 2^63, not 2^63 + 2048.
double as_double(const Json::Value& value, const Path& path) {
  if (!value.isDouble()) fail(path, "a number");
  if (value.type() == Json::uintValue) return static_cast<double>(value.asUInt64());
  return value.asDouble();
}

std::string as_string(const Json::Value& value, const Path& path) {
  if (!value.isString()) fail(path, "a string");
  return value.asString();
}

// Calls build(element, element_path) for each element of an array value.
// Iterators, because indexing a jsoncpp array is a map lookup.
template <typename Build>
void for_each_element(const Json::Value& array, const Path& array_path, Build build) {
  Json::ArrayIndex index = 0;
  const Json::Value::const_iterator end = array.end();
  for (Json::Value::const_iterator it = array.begin(); it != end; ++it, ++index) {
    const Path element_path = array_path.element(index);
    build(as_object(*it, element_path), element_path);
  }
}

ThreeVector read_vector(const Json::Value& json, const Path& path) {
  double xyz[3] = {0., 0., 0.};
  for_each_given_member(json, [&](const Member& m) {
    if (m.key_size != 1) return;
    const char axis = m.key[0];
    if (axis < 'x' || axis > 'z') return;
    xyz[axis - 'x'] = as_double(m.value, path.child(axis == 'x' ? "x" : axis == 'y' ? "y" : "z"));
  });
  return ThreeVector(xyz[0], xyz[1], xyz[2]);
}

QXTBarHit build_bar_hit(const Json::Value& json, const Path& path) {
  QXTBarHit hit;
  for_each_given_member(json, [&](const Member& m) {
    if (m.is("channel")) hit.SetChannel(as_int(m.value, path.child("channel")));
    else if (m.is("signal")) hit.SetSignal(as_int(m.value, path.child("signal")));
  });
  return hit;
}

void fill_bar_hits(const Json::Value& value, const Path& path, QXTPlaneHit& hit) {
  const Json::Value& array = as_array(value, path);
  QXTPlaneHit::QXTBarHitArray& bars = hit.GetBarHits();
  bars.clear();
  bars.reserve(array.size());
  for_each_element(array, path, [&bars](const Json::Value& bar, const Path& bar_path) {
    bars.push_back(build_bar_hit(bar, bar_path));
  });
}

std::unique_ptr<QXTPlaneHit> build_plane_hit(const Json::Value& json, const Path& path) {
  std::unique_ptr<QXTPlaneHit> hit(new QXTPlaneHit());
  for_each_given_member(json, [&](const Member& m) {
    if (m.is("plane")) hit->SetPlane(as_int(m.value, path.child("plane")));
    else if (m.is("orientation")) hit->SetOrientation(as_int(m.value, path.child("orientation")));
    else if (m.is("charge")) hit->SetCharge(as_double(m.value, path.child("charge")));
    else if (m.is("bar_hits")) fill_bar_hits(m.value, path.child("bar_hits"), *hit);
  });
  return hit;
}

// The particle owns each hit the moment it is added, so a later failure frees
// them all; handing it an empty vector of the right capacity first spares the
// reallocations.
void fill_plane_hits(const Json::Value& value, const Path& path, QXTParticle& particle) {
  const Json::Value& array = as_array(value, path);
  QXTParticle::QXTPlaneHitPArray reserved;
  reserved.reserve(array.size());
  particle.SetPlaneHits(std::move(reserved));
  for_each_element(array, path, [&particle](const Json::Value& hit, const Path& hit_path) {
    particle.AddPlaneHit(build_plane_hit(hit, hit_path).release());
  });
}

void fill_space_points(const Json::Value& value, const Path& path, QXTParticle& particle) {
  const Json::Value& array = as_array(value, path);
  QXTParticle::QXTSpacePointPArray reserved;
  reserved.reserve(array.size());
  particle.SetSpacePoints(std::move(reserved));
  for_each_element(array, path, [&particle](const Json::Value& point, const Path& point_path) {
    std::unique_ptr<QXTSpacePoint> built(new QXTSpacePoint());
    built->SetPosition(read_vector(point, point_path));
    particle.AddSpacePoint(built.release());
  });
}

void fill_track(const Json::Value& json, const Path& path, QXTTrack& track) {
  for_each_given_member(json, [&](const Member& m) {
    if (m.is("origin")) {
      const Path origin_path = path.child("origin");
      track.SetOrigin(read_vector(as_object(m.value, origin_path), origin_path));
    } else if (m.is("chi2")) {
      track.SetChi2(as_double(m.value, path.child("chi2")));
    } else if (m.is("range")) {
      track.SetRange(as_double(m.value, path.child("range")));
    }
  });
}

std::unique_ptr<QXTParticle> build_particle(const Json::Value& json, const Path& path) {
  std::unique_ptr<QXTParticle> particle(new QXTParticle());
  QXTParticle& p = *particle;
  for_each_given_member(json, [&](const Member& m) {
    if (m.is("plane_hits")) {
      fill_plane_hits(m.value, path.child("plane_hits"), p);
    } else if (m.is("space_points")) {
      fill_space_points(m.value, path.child("space_points"), p);
    } else if (m.is("track")) {
      const Path track_path = path.child("track");
      fill_track(as_object(m.value, track_path), track_path, p.GetTrack());
    } else if (m.is("plane_density")) {
      p.SetPlaneDensity(as_double(m.value, path.child("plane_density")));
    } else if (m.is("total_charge_ma")) {
      p.SetTotalChargeMA(as_double(m.value, path.child("total_charge_ma")));
    } else if (m.is("total_charge_sa")) {
      p.SetTotalChargeSA(as_double(m.value, path.child("total_charge_sa")));
    } else if (m.is("charge_ratio_ma")) {
      p.SetChargeRatioMA(as_double(m.value, path.child("charge_ratio_ma")));
    } else if (m.is("charge_ratio_sa")) {
      p.SetChargeRatioSA(as_double(m.value, path.child("charge_ratio_sa")));
    }
  });
  return particle;
}

std::unique_ptr<QXTParticle> build_particle_member(const Member& m, const Path& path,
                                                   const char* name) {
  const Path particle_path = path.child(name);
  return build_particle(as_object(m.value, particle_path), particle_path);
}

std::unique_ptr<QXTEvent> build_qxt_event(const Json::Value& json, const Path& path) {
  std::unique_ptr<QXTEvent> event(new QXTEvent());
  for_each_given_member(json, [&](const Member& m) {
    if (m.is("mother")) event->SetMotherPtr(build_particle_member(m, path, "mother").release());
    else if (m.is("daughter"))
      event->SetDaughterPtr(build_particle_member(m, path, "daughter").release());
  });
  return event;
}

std::unique_ptr<ReconEvent> build_recon_event(const Json::Value& json, const Path& path) {
  std::unique_ptr<ReconEvent> event(new ReconEvent());
  for_each_given_member(json, [&](const Member& m) {
    if (!m.is("qxt_event")) return;
    const Path qxt_path = path.child("qxt_event");
    event->SetQXTEvent(build_qxt_event(as_object(m.value, qxt_path), qxt_path).release());
  });
  return event;
}

// The list is handed to the spill as soon as it exists, so the spill owns each
// event the moment it is built and a later failure frees them all.
void fill_recon_events(const Json::Value& value, const Path& path, Spill& spill) {
  const Json::Value& array = as_array(value, path);
  spill.SetReconEvents(new Spill::ReconEventPArray());
  Spill::ReconEventPArray& events = *spill.GetReconEvents();
  events.reserve(array.size());
  for_each_element(array, path, [&events](const Json::Value& event, const Path& event_path) {
    std::unique_ptr<ReconEvent> built = build_recon_event(event, event_path);
    events.push_back(built.get());
    built.release();
  });
}

std::unique_ptr<Spill> build_spill(const Json::Value& json, const Path& root) {
  std::unique_ptr<Spill> spill(new Spill());
  Spill& s = *spill;
  for_each_given_member(json, [&](const Member& m) {
    if (m.is("daq_event_type")) s.SetDaqEventType(as_string(m.value, root.child("daq_event_type")));
    else if (m.is("run_number")) s.SetRunNumber(as_int(m.value, root.child("run_number")));
    else if (m.is("spill_number")) s.SetSpillNumber(as_int(m.value, root.child("spill_number")));
    else if (m.is("recon_events")) fill_recon_events(m.value, root.child("recon_events"), s);
  });
  return spill;
}

}  // namespace

Data* JsonCppSpillConverter::_convert(const Json::Value* data) const {
  if (!data->isObject()) {
    throw Exception(Exception::recoverable, "spill: expected an object",
                    "JsonCppSpillConverter::_convert");
  }
  // Top-level members are named without a prefix: the root node adds nothing.
  const Path root{nullptr, "", 0};
  std::unique_ptr<Spill> spill = build_spill(*data, root);
  std::unique_ptr<Data> out(new Data());
  out->SetSpill(spill.release());
  return out.release();
}

}  // namespace ZOLT
