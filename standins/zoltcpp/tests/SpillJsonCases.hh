/*
 * Assembles JSON texts from raw string literals. The valid spill embeds the particle example as
 * its first event's mother, while most wrong-type cases pass a fragment to in_mother, which places
 * it at recon_events[2].qxt_event.mother. The expected messages start with that same path, so the
 * nesting in in_mother and the prefix in wrong_type_cases have to change together.
 */
#ifndef STANDINS_ZOLTCPP_TESTS_SPILLJSONCASES_HH
#define STANDINS_ZOLTCPP_TESTS_SPILLJSONCASES_HH

// Spill JSON documents shared by the tests of everything that reads them: an
// example that sets every member, and the table of members of the wrong type
// with the message each one fails with.

#include <string>
#include <vector>

namespace ZOLT {
namespace spill_json_cases {

// Returns one complete JSON object, braces included, so it can be inserted wherever a particle
// value is expected. The second plane hit gives just its plane, which covers members that are left
// out.
inline const char* particle_example() {
  return R"({
  "plane_hits": [{"plane": 3, "orientation": 1, "charge": 12.5,
                  "bar_hits": [{"channel": 125, "signal": 1}, {"channel": 126, "signal": 4}]},
                 {"plane": 4}],
  "space_points": [{"x": 0, "y": 0, "z": 0}, {"x": 1, "y": 2.5, "z": -3}],
  "track": {"origin": {"x": 1.5, "y": -2, "z": 0}, "chi2": 0.4, "range": 350},
  "plane_density": 0.93, "total_charge_ma": 1200, "total_charge_sa": 900,
  "charge_ratio_ma": 0.8, "charge_ratio_sa": 0.7})";
}

// The daughter sets a single member and the second event is an empty object, so partly filled and
// empty records are covered beside the full mother. The three braces after 0.5 close the daughter,
// the qxt_event and the first event.
inline std::string example_spill() {
  return std::string(R"({"daq_event_type": "physics_event", "run_number": 1234, "spill_number": 7,
    "unknown_member": [1, 2, 3],
    "recon_events": [{"qxt_event": {"mother": )") +
         particle_example() + R"(, "daughter": {"plane_density": 0.5}}}, {}]})";
}

// Wraps a particle fragment into the third event's mother, so the paths carry
// an array index and several levels of members.
inline std::string in_mother(const std::string& particle_members) {
  // The fragment comes without outer braces: "track": [] ends up as {"mother": {"track": []}}. The
  // two empty events in front give the third one index 2.
  return R"({"recon_events": [{}, {}, {"qxt_event": {"mother": {)" + particle_members + "}}}]}";
}

struct WrongTypeCase {
  const char* name;
  std::string json;
  // Made of the path to the offending member, a colon and the expected type.
  std::string message;  // JsonCppSpillConverter's, without its location
};

// Each document holds a single fault, so the expected message does not depend on the order in
// which a reader visits the members. Several cases put an empty element before the bad one, so the
// index in the path must be counted and cannot just be 0. The channel 2147483648 is a whole number
// but one above the largest 32-bit signed integer, hence "expected an integer".
inline std::vector<WrongTypeCase> wrong_type_cases() {
  // Has to match the place where in_mother puts its fragment.
  const std::string mother = "recon_events[2].qxt_event.mother";
  return {
      {"string as number", in_mother(R"("plane_hits": [{"charge": "12"}])"),
       mother + ".plane_hits[0].charge: expected a number"},
      {"boolean as number", in_mother(R"("plane_density": true)"),
       mother + ".plane_density: expected a number"},
      {"fraction as integer", in_mother(R"("plane_hits": [{}, {"plane": 3.5}])"),
       mother + ".plane_hits[1].plane: expected an integer"},
      {"beyond 32 bits", in_mother(R"("plane_hits": [{"bar_hits": [{"channel": 2147483648}]}])"),
       mother + ".plane_hits[0].bar_hits[0].channel: expected an integer"},
      {"string as integer", in_mother(R"("plane_hits": [{"bar_hits": [{}, {"signal": "1"}]}])"),
       mother + ".plane_hits[0].bar_hits[1].signal: expected an integer"},
      {"object as array", in_mother(R"("space_points": {})"),
       mother + ".space_points: expected an array"},
      {"number as array element", in_mother(R"("space_points": [{}, 3])"),
       mother + ".space_points[1]: expected an object"},
      {"string as vector component", in_mother(R"("space_points": [{"z": "0"}])"),
       mother + ".space_points[0].z: expected a number"},
      {"array as track", in_mother(R"("track": [])"), mother + ".track: expected an object"},
      {"number as origin", in_mother(R"("track": {"origin": 1})"),
       mother + ".track.origin: expected an object"},
      {"string as chi2", in_mother(R"("track": {"chi2": "x"})"),
       mother + ".track.chi2: expected a number"},
      {"array as particle", R"({"recon_events": [{"qxt_event": {"daughter": []}}]})",
       "recon_events[0].qxt_event.daughter: expected an object"},
      {"string as qxt_event", R"({"recon_events": [{"qxt_event": "x"}]})",
       "recon_events[0].qxt_event: expected an object"},
      {"null event", R"({"recon_events": [null]})", "recon_events[0]: expected an object"},
      {"object as event list", R"({"recon_events": {}})", "recon_events: expected an array"},
      {"number as text", R"({"daq_event_type": 1})", "daq_event_type: expected a string"},
      {"string as run number", R"({"run_number": "1234"})", "run_number: expected an integer"},
      {"fraction as spill number", R"({"spill_number": 7.5})", "spill_number: expected an integer"},
  };
}

}  // namespace spill_json_cases
}  // namespace ZOLT

#endif
