#include "core/converters/JsonCppSpillConverter.hh"

#include <cstring>
#include <memory>
#include <string>

#include "core/util/Exception.hh"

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

// Absent and null members mean the same: "not given".
const Json::Value* given_member(const Json::Value& object, const char* name) {
  const Json::Value* value = object.find(name, name + std::strlen(name));
  if (!value || value->isNull()) return nullptr;
  return value;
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
int read_int(const Json::Value& object, const Path& object_path, const char* name) {
  const Json::Value* value = given_member(object, name);
  if (!value) return 0;
  if (!value->isInt()) fail(object_path.child(name), "an integer");
  return value->asInt();
}

double read_double(const Json::Value& object, const Path& object_path, const char* name) {
  const Json::Value* value = given_member(object, name);
  if (!value) return 0.;
  // isDouble() is true for every JSON number and false for booleans.
  if (!value->isDouble()) fail(object_path.child(name), "a number");
  return value->asDouble();
}

std::string read_string(const Json::Value& object, const Path& object_path, const char* name) {
  const Json::Value* value = given_member(object, name);
  if (!value) return std::string();
  if (!value->isString()) fail(object_path.child(name), "a string");
  return value->asString();
}

// Calls build(element, element_path) for each element of the array member
// `name`; an absent member is an empty list. Iterators, because indexing a
// jsoncpp array is a map lookup.
template <typename Build>
void for_each_element(const Json::Value& object, const Path& object_path, const char* name,
                      Build build) {
  const Json::Value* value = given_member(object, name);
  if (!value) return;
  const Path array_path = object_path.child(name);
  const Json::Value& array = as_array(*value, array_path);
  Json::ArrayIndex index = 0;
  for (Json::Value::const_iterator it = array.begin(); it != array.end(); ++it, ++index) {
    const Path element_path = array_path.element(index);
    build(as_object(*it, element_path), element_path);
  }
}

ThreeVector read_vector(const Json::Value& object, const Path& path) {
  return ThreeVector(read_double(object, path, "x"), read_double(object, path, "y"),
                     read_double(object, path, "z"));
}

QXTBarHit build_bar_hit(const Json::Value& json, const Path& path) {
  QXTBarHit hit;
  hit.SetChannel(read_int(json, path, "channel"));
  hit.SetSignal(read_int(json, path, "signal"));
  return hit;
}

std::unique_ptr<QXTPlaneHit> build_plane_hit(const Json::Value& json, const Path& path) {
  std::unique_ptr<QXTPlaneHit> hit(new QXTPlaneHit());
  hit->SetPlane(read_int(json, path, "plane"));
  hit->SetOrientation(read_int(json, path, "orientation"));
  hit->SetCharge(read_double(json, path, "charge"));
  QXTPlaneHit::QXTBarHitArray& bars = hit->GetBarHits();
  for_each_element(json, path, "bar_hits", [&bars](const Json::Value& bar, const Path& bar_path) {
    bars.push_back(build_bar_hit(bar, bar_path));
  });
  return hit;
}

std::unique_ptr<QXTSpacePoint> build_space_point(const Json::Value& json, const Path& path) {
  std::unique_ptr<QXTSpacePoint> point(new QXTSpacePoint());
  point->SetPosition(read_vector(json, path));
  return point;
}

void fill_track(const Json::Value& json, const Path& path, QXTTrack& track) {
  if (const Json::Value* origin = given_member(json, "origin")) {
    const Path origin_path = path.child("origin");
    track.SetOrigin(read_vector(as_object(*origin, origin_path), origin_path));
  }
  track.SetChi2(read_double(json, path, "chi2"));
  track.SetRange(read_double(json, path, "range"));
}

std::unique_ptr<QXTParticle> build_particle(const Json::Value& json, const Path& path) {
  std::unique_ptr<QXTParticle> particle(new QXTParticle());
  for_each_element(json, path, "plane_hits",
                   [&particle](const Json::Value& hit, const Path& hit_path) {
                     particle->AddPlaneHit(build_plane_hit(hit, hit_path).release());
                   });
  for_each_element(json, path, "space_points",
                   [&particle](const Json::Value& point, const Path& point_path) {
                     particle->AddSpacePoint(build_space_point(point, point_path).release());
                   });
  if (const Json::Value* track = given_member(json, "track")) {
    const Path track_path = path.child("track");
    fill_track(as_object(*track, track_path), track_path, particle->GetTrack());
  }
  particle->SetPlaneDensity(read_double(json, path, "plane_density"));
  particle->SetTotalChargeMA(read_double(json, path, "total_charge_ma"));
  particle->SetTotalChargeSA(read_double(json, path, "total_charge_sa"));
  particle->SetChargeRatioMA(read_double(json, path, "charge_ratio_ma"));
  particle->SetChargeRatioSA(read_double(json, path, "charge_ratio_sa"));
  return particle;
}

// Null when the member is absent or null.
std::unique_ptr<QXTParticle> build_optional_particle(const Json::Value& json, const Path& path,
                                                     const char* name) {
  const Json::Value* value = given_member(json, name);
  if (!value) return nullptr;
  const Path particle_path = path.child(name);
  return build_particle(as_object(*value, particle_path), particle_path);
}

std::unique_ptr<QXTEvent> build_qxt_event(const Json::Value& json, const Path& path) {
  std::unique_ptr<QXTEvent> event(new QXTEvent());
  event->SetMotherPtr(build_optional_particle(json, path, "mother").release());
  event->SetDaughterPtr(build_optional_particle(json, path, "daughter").release());
  return event;
}

std::unique_ptr<ReconEvent> build_recon_event(const Json::Value& json, const Path& path) {
  std::unique_ptr<ReconEvent> event(new ReconEvent());
  if (const Json::Value* qxt = given_member(json, "qxt_event")) {
    const Path qxt_path = path.child("qxt_event");
    event->SetQXTEvent(build_qxt_event(as_object(*qxt, qxt_path), qxt_path).release());
  }
  return event;
}

// The list is handed to the spill as soon as it exists, so the spill owns each
// event the moment it is built and a later failure frees them all.
void fill_recon_events(const Json::Value& json, const Path& path, Spill& spill) {
  const Json::Value* value = given_member(json, "recon_events");
  if (!value) return;
  as_array(*value, path.child("recon_events"));
  spill.SetReconEvents(new Spill::ReconEventPArray());
  Spill::ReconEventPArray& events = *spill.GetReconEvents();
  events.reserve(value->size());
  for_each_element(json, path, "recon_events",
                   [&events](const Json::Value& event, const Path& event_path) {
                     std::unique_ptr<ReconEvent> built = build_recon_event(event, event_path);
                     events.push_back(built.get());
                     built.release();
                   });
}

std::unique_ptr<Spill> build_spill(const Json::Value& json, const Path& root) {
  std::unique_ptr<Spill> spill(new Spill());
  spill->SetDaqEventType(read_string(json, root, "daq_event_type"));
  spill->SetRunNumber(read_int(json, root, "run_number"));
  spill->SetSpillNumber(read_int(json, root, "spill_number"));
  fill_recon_events(json, root, *spill);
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
