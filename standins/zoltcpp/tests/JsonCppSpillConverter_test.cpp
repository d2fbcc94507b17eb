/*
 * Feeds JSON text through the parser and the converter and checks the spill that comes out, or the
 * exception when the input is refused. The accepted cases share convert_text, which hands over
 * ownership of the result. The refused ones call convert directly, so that parsing stays outside
 * the try and only the converter's error is caught. Together they pin down how missing, null,
 * empty and wrongly typed members differ.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/converters/JsonCppSpillConverter.hh"
#include "core/util/Exception.hh"
#include "core/util/JsonWrapper.hh"
#include "framework/exceptions/NullInputException.hh"
#include "standins/zoltcpp/tests/SpillJsonCases.hh"

namespace ZOLT {
namespace {

using spill_json_cases::example_spill;

// convert returns a raw pointer that the caller owns. The JSON tree is gone when this returns, so
// the tests read a Data that must not refer back to it.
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
  // The daughter's density differs from the mother's 0.93 checked below, so swapped particles
  // would show.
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
  // These comparisons allow no tolerance: 0.4 has no exact binary form, so the value must have
  // been rounded to the same double as the literal here.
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
  // The first character tells the two passes apart: the empty string leaves members out, "null"
  // writes them as null.
  for (const char* missing : {"", "null"}) {
    SCOPED_TRACE(*missing ? "null members" : "absent members");
    // In the absent pass each member is replaced by "_": 0, which keeps the commas valid. That
    // name then occurs several times in one object, so the parser must accept repeats and the
    // converter must ignore unknown members.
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
      // Three events with gaps at growing depth: the first lacks its qxt_event, the second has one
      // without mother or daughter, and the third has both particles with members missing inside
      // them.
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
      // A missing track reads as one with zero values, whereas a missing mother or daughter is a
      // null pointer.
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

// Counterpart of the absent list above, which stays null: a caller can tell no list from a list
// without events.
TEST(JsonCppSpillConverter, EmptyEventListIsKeptEmpty) {
  const std::unique_ptr<Data> data = convert_text(R"({"recon_events": []})");
  ASSERT_NE(nullptr, data->GetSpill()->GetReconEvents());
  EXPECT_TRUE(data->GetSpill()->GetReconEvents()->empty());
}

TEST(JsonCppSpillConverter, IntegralDoublesCountAsIntegers) {
  // 3.0 has no fractional part and so fits an integer member; -2147483648 is the lowest 32-bit
  // signed value and must arrive unchanged.
  const std::unique_ptr<Data> data = convert_text(R"({"run_number": 3.0, "spill_number": -2147483648})");
  EXPECT_EQ(3, data->GetSpill()->GetRunNumber());
  EXPECT_EQ(-2147483648LL, data->GetSpill()->GetSpillNumber());
}

// jsoncpp's asDouble() halves an unsigned integer before converting it and
// doubles the result: 2^63 + 1025 became 2^63 instead of the nearest double.
TEST(JsonCppSpillConverter, IntegersInNumberMembersAreRoundedOnce) {
  // Doubles from 2^63 up to 2^64 lie 2048 apart, so 2^63 + 1025 is just past halfway and rounds up
  // to 2^63 + 2048. The third case is 2^64 - 1, which rounds up to 2^64, and -2^63 is exact. The
  // last is 2^53 + 1, midway between 2^53 and 2^53 + 2. The integers are kept as text so that they
  // reach the parser unrounded.
  const struct {
    const char* integer;
    double value;
  } cases[] = {
      {"9223372036854776833", 0x1.0000000000001p+63},  // 2^63 + 1025
      {"9223372036854776832", 0x1p+63},                // 2^63 + 1024: halfway, to even
      {"18446744073709551615", 0x1p+64},
      {"-9223372036854775808", -0x1p+63},
      {"9007199254740993", 0x1p+53},                   // halfway, to even
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.integer);
    const std::unique_ptr<Data> data = convert_text(
        std::string(R"({"recon_events": [{"qxt_event": {"mother": {"plane_density": )") + c.integer +
        "}}}]}");
    EXPECT_EQ(c.value, (*data->GetSpill()->GetReconEvents())[0]->GetQXTEvent()->GetMotherPtr()
                           ->GetPlaneDensity());
  }
}

TEST(JsonCppSpillConverter, WrongTypesNameThePathAndTheExpectation) {
  for (const auto& c : spill_json_cases::wrong_type_cases()) {
    SCOPED_TRACE(c.name);
    const Json::Value json = JsonWrapper::StringToJson(c.json);
    try {
      // When convert throws, nothing is deleted; a result returned against expectation is freed,
      // and ADD_FAILURE lets the remaining cases run.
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
      // what() joins location and message with a colon, so the message proper is "spill: expected
      // an object", led by the path of the top level.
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
    // The quoted name is the one name() returns, not the name of the class.
    EXPECT_STREQ("The input to 'JsonCppConverter' was a null pointer", error.what());
  }
}

}  // namespace
}  // namespace ZOLT
