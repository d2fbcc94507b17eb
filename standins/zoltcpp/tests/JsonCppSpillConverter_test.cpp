#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/converters/JsonCppSpillConverter.hh"
#include "core/util/Exception.hh"
#include "core/util/JsonWrapper.hh"
#include "framework/exceptions/NullInputException.hh"

namespace ZOLT {
namespace {

const char* const kParticle = R"({
  "plane_hits": [{"plane": 3, "orientation": 1, "charge": 12.5,
                  "bar_hits": [{"channel": 125, "signal": 1}, {"channel": 126, "signal": 4}]},
                 {"plane": 4}],
  "space_points": [{"x": 0, "y": 0, "z": 0}, {"x": 1, "y": 2.5, "z": -3}],
  "track": {"origin": {"x": 1.5, "y": -2, "z": 0}, "chi2": 0.4, "range": 350},
  "plane_density": 0.93, "total_charge_ma": 1200, "total_charge_sa": 900,
  "charge_ratio_ma": 0.8, "charge_ratio_sa": 0.7})";

std::string example_spill() {
  return std::string(R"({"daq_event_type": "physics_event", "run_number": 1234, "spill_number": 7,
    "unknown_member": [1, 2, 3],
    "recon_events": [{"qxt_event": {"mother": )") +
         kParticle + R"(, "daughter": {"plane_density": 0.5}}}, {}]})";
}

std::unique_ptr<Data> convert_text(const std::string& text) {
  const Json::Value json = JsonWrapper::StringToJson(text);
  return std::unique_ptr<Data>(JsonCppSpillConverter().convert(&json));
}

TEST(JsonCppSpillConverter, EveryFieldOfTheExampleLands) {
  const std::unique_ptr<Data> data = convert_text(example_spill());
  const Spill* spill = data->GetSpill();
  ASSERT_NE(nullptr, spill);
  EXPECT_EQ("physics_event", spill->GetDaqEventType());
  EXPECT_EQ(1234, spill->GetRunNumber());
  EXPECT_EQ(7, spill->GetSpillNumber());
  ASSERT_NE(nullptr, spill->GetReconEvents());
  ASSERT_EQ(2u, spill->GetReconEvents()->size());
  EXPECT_EQ(nullptr, (*spill->GetReconEvents())[1]->GetQXTEvent());

  const QXTEvent* qxt = (*spill->GetReconEvents())[0]->GetQXTEvent();
  ASSERT_NE(nullptr, qxt);
  ASSERT_NE(nullptr, qxt->GetDaughterPtr());
  EXPECT_EQ(0.5, qxt->GetDaughterPtr()->GetPlaneDensity());
  const QXTParticle* mother = qxt->GetMotherPtr();
  ASSERT_NE(nullptr, mother);

  ASSERT_EQ(2u, mother->GetPlaneHits().size());
  const QXTPlaneHit& hit = *mother->GetPlaneHits()[0];
  EXPECT_EQ(3, hit.GetPlane());
  EXPECT_EQ(1, hit.GetOrientation());
  EXPECT_EQ(12.5, hit.GetCharge());
  ASSERT_EQ(2u, hit.GetBarHits().size());
  EXPECT_EQ(125, hit.GetBarHits()[0].GetChannel());
  EXPECT_EQ(1, hit.GetBarHits()[0].GetSignal());
  EXPECT_EQ(126, hit.GetBarHits()[1].GetChannel());
  EXPECT_EQ(4, hit.GetBarHits()[1].GetSignal());
  EXPECT_EQ(4, mother->GetPlaneHits()[1]->GetPlane());

  ASSERT_EQ(2u, mother->GetSpacePoints().size());
  const ThreeVector& point = mother->GetSpacePoints()[1]->GetPosition();
  EXPECT_EQ(1., point.X());
  EXPECT_EQ(2.5, point.Y());
  EXPECT_EQ(-3., point.Z());

  const QXTTrack& track = mother->GetTrack();
  EXPECT_EQ(1.5, track.GetOrigin().X());
  EXPECT_EQ(-2., track.GetOrigin().Y());
  EXPECT_EQ(0., track.GetOrigin().Z());
  EXPECT_EQ(0.4, track.GetChi2());
  EXPECT_EQ(350., track.GetRange());

  EXPECT_EQ(0.93, mother->GetPlaneDensity());
  EXPECT_EQ(1200., mother->GetTotalChargeMA());
  EXPECT_EQ(900., mother->GetTotalChargeSA());
  EXPECT_EQ(0.8, mother->GetChargeRatioMA());
  EXPECT_EQ(0.7, mother->GetChargeRatioSA());
}

// Absent and null members mean the same thing: a default value or no child.
TEST(JsonCppSpillConverter, AbsentOrNullMembersGiveDefaults) {
  for (const char* missing : {"", "null"}) {
    SCOPED_TRACE(*missing ? "null members" : "absent members");
    auto member = [missing](const char* name) {
      return *missing ? std::string("\"") + name + "\": null" : std::string("\"_\": 0");
    };
    {
      const std::unique_ptr<Data> data =
          convert_text("{" + member("daq_event_type") + ", " + member("run_number") + ", " +
                       member("spill_number") + ", " + member("recon_events") + "}");
      const Spill* spill = data->GetSpill();
      ASSERT_NE(nullptr, spill);
      EXPECT_EQ("", spill->GetDaqEventType());
      EXPECT_EQ(0, spill->GetRunNumber());
      EXPECT_EQ(0, spill->GetSpillNumber());
      EXPECT_EQ(nullptr, spill->GetReconEvents()) << "an absent list stays null, not empty";
    }
    {
      const std::unique_ptr<Data> data = convert_text(
          R"({"recon_events": [{)" + member("qxt_event") + R"(}, {"qxt_event": {)" +
          member("mother") + ", " + member("daughter") + R"(}}, {"qxt_event": {"mother": {)" +
          member("plane_hits") + ", " + member("space_points") + ", " + member("track") + ", " +
          member("plane_density") + R"(}, "daughter": {"plane_hits": [{)" + member("plane") +
          ", " + member("charge") + ", " + member("bar_hits") + R"(}], "track": {)" +
          member("origin") + R"(}}}}]})");
      const Spill::ReconEventPArray& events = *data->GetSpill()->GetReconEvents();
      ASSERT_EQ(3u, events.size());
      EXPECT_EQ(nullptr, events[0]->GetQXTEvent());
      ASSERT_NE(nullptr, events[1]->GetQXTEvent());
      EXPECT_EQ(nullptr, events[1]->GetQXTEvent()->GetMotherPtr());
      EXPECT_EQ(nullptr, events[1]->GetQXTEvent()->GetDaughterPtr());
      const QXTParticle* mother = events[2]->GetQXTEvent()->GetMotherPtr();
      ASSERT_NE(nullptr, mother);
      EXPECT_TRUE(mother->GetPlaneHits().empty());
      EXPECT_TRUE(mother->GetSpacePoints().empty());
      EXPECT_EQ(0., mother->GetTrack().GetChi2());
      EXPECT_EQ(0., mother->GetPlaneDensity());
      const QXTParticle* daughter = events[2]->GetQXTEvent()->GetDaughterPtr();
      ASSERT_NE(nullptr, daughter);
      ASSERT_EQ(1u, daughter->GetPlaneHits().size());
      EXPECT_EQ(0, daughter->GetPlaneHits()[0]->GetPlane());
      EXPECT_EQ(0., daughter->GetPlaneHits()[0]->GetCharge());
      EXPECT_TRUE(daughter->GetPlaneHits()[0]->GetBarHits().empty());
      EXPECT_EQ(0., daughter->GetTrack().GetOrigin().Mag());
    }
  }
}

TEST(JsonCppSpillConverter, EmptyEventListIsKeptEmpty) {
  const std::unique_ptr<Data> data = convert_text(R"({"recon_events": []})");
  ASSERT_NE(nullptr, data->GetSpill()->GetReconEvents());
  EXPECT_TRUE(data->GetSpill()->GetReconEvents()->empty());
}

TEST(JsonCppSpillConverter, IntegralDoublesCountAsIntegers) {
  const std::unique_ptr<Data> data = convert_text(R"({"run_number": 3.0, "spill_number": -2147483648})");
  EXPECT_EQ(3, data->GetSpill()->GetRunNumber());
  EXPECT_EQ(-2147483648LL, data->GetSpill()->GetSpillNumber());
}

// Wraps a particle fragment into the third event's mother, so the paths carry
// an array index and several levels of members.
std::string in_mother(const std::string& particle_members) {
  return R"({"recon_events": [{}, {}, {"qxt_event": {"mother": {)" + particle_members + "}}}]}";
}

const char* const kMother = "recon_events[2].qxt_event.mother";

TEST(JsonCppSpillConverter, WrongTypesNameThePathAndTheExpectation) {
  const struct {
    const char* name;
    std::string json;
    std::string message;
  } cases[] = {
      {"string as number", in_mother(R"("plane_hits": [{"charge": "12"}])"),
       std::string(kMother) + ".plane_hits[0].charge: expected a number"},
      {"boolean as number", in_mother(R"("plane_density": true)"),
       std::string(kMother) + ".plane_density: expected a number"},
      {"fraction as integer", in_mother(R"("plane_hits": [{}, {"plane": 3.5}])"),
       std::string(kMother) + ".plane_hits[1].plane: expected an integer"},
      {"beyond 32 bits", in_mother(R"("plane_hits": [{"bar_hits": [{"channel": 2147483648}]}])"),
       std::string(kMother) + ".plane_hits[0].bar_hits[0].channel: expected an integer"},
      {"string as integer", in_mother(R"("plane_hits": [{"bar_hits": [{}, {"signal": "1"}]}])"),
       std::string(kMother) + ".plane_hits[0].bar_hits[1].signal: expected an integer"},
      {"object as array", in_mother(R"("space_points": {})"),
       std::string(kMother) + ".space_points: expected an array"},
      {"number as array element", in_mother(R"("space_points": [{}, 3])"),
       std::string(kMother) + ".space_points[1]: expected an object"},
      {"string as vector component", in_mother(R"("space_points": [{"z": "0"}])"),
       std::string(kMother) + ".space_points[0].z: expected a number"},
      {"array as track", in_mother(R"("track": [])"), std::string(kMother) + ".track: expected an object"},
      {"number as origin", in_mother(R"("track": {"origin": 1})"),
       std::string(kMother) + ".track.origin: expected an object"},
      {"string as chi2", in_mother(R"("track": {"chi2": "x"})"),
       std::string(kMother) + ".track.chi2: expected a number"},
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json::Value json = JsonWrapper::StringToJson(c.json);
    try {
      delete JsonCppSpillConverter().convert(&json);
      ADD_FAILURE() << "converted";
    } catch (const Exception& error) {
      EXPECT_EQ(c.message, error.GetMessage());
      EXPECT_EQ("JsonCppSpillConverter::_convert", error.GetLocation());
      EXPECT_EQ(Exception::recoverable, error.GetErrorLevel());
    }
  }
}

TEST(JsonCppSpillConverter, TopLevelMustBeAnObject) {
  for (const char* text : {"[]", "3", "\"spill\"", "null", "true"}) {
    SCOPED_TRACE(text);
    const Json::Value json = JsonWrapper::StringToJson(text);
    try {
      delete JsonCppSpillConverter().convert(&json);
      ADD_FAILURE() << "converted";
    } catch (const Exception& error) {
      EXPECT_STREQ("JsonCppSpillConverter::_convert: spill: expected an object", error.what());
    }
  }
}

TEST(JsonCppSpillConverter, NullInputNamesTheConverter) {
  const JsonCppSpillConverter converter;
  EXPECT_EQ("JsonCppConverter", converter.name());
  try {
    converter.convert(nullptr);
    FAIL() << "converted";
  } catch (const NullInputException& error) {
    EXPECT_STREQ("The input to 'JsonCppConverter' was a null pointer", error.what());
  }
}

}  // namespace
}  // namespace ZOLT
