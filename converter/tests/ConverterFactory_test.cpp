/*
 * Checks which converter the factory picks for an input type and that this converter is destroyed
 * again whether the conversion returns or throws. The choice is read from the converter name in
 * the null-input message, so no record has to be built for it. Lifetime is measured with a probe
 * type whose converter counts its live instances and reaches the factory through a ConverterFor
 * specialisation. The other tests look at refusals, at results, and at the two ways of calling a
 * converter.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "converter/ConverterFactory.hh"
#include "converter/tests/PythonTestSupport.hh"
#include "core/util/Exception.hh"
#include "framework/exceptions/NullInputException.hh"

namespace {

// An input type of the tests' own, so the factory can be given an
// instrumented converter that counts its instances.
struct ProbeInput {
  bool fail;
};

// Not derived from std::exception: the factory must let anything through.
struct ProbeFailure {
  int converters_alive_when_thrown;
};

class CountingConverter : public ZOLT::ConverterBase<ProbeInput, ZOLT::Data> {
 public:
  // Shared by the instances, so it has to be back at 0 after each factory call.
  static int alive;
  CountingConverter() : ConverterBase("CountingConverter") { ++alive; }
  ~CountingConverter() override { --alive; }

 protected:
  ZOLT::Data* _convert(const ProbeInput* in) const override {
    // The count is read before unwinding starts, while this converter still exists.
    if (in->fail) throw ProbeFailure{alive};
    return new ZOLT::Data();
  }
};
int CountingConverter::alive = 0;

}  // namespace

namespace ZOLT {
// Has to stand before the first convert<ProbeInput, Data>: a template may not be specialised for
// arguments it has already been instantiated with.
template <>
struct ConverterFor<ProbeInput, Data> {
  using type = CountingConverter;
};
}  // namespace ZOLT

namespace {

using ZOLT::ConverterFactory;
using ZOLT::Data;

// Returns the null-input message for the row In, or a text that matches no expectation when
// nothing is thrown. An exception of another type is not caught here and fails the test.
template <class In>
std::string factory_null_failure() {
  try {
    std::unique_ptr<Data> data(ConverterFactory().convert<In, Data>(nullptr));
  } catch (const ZOLT::NullInputException& exc) {
    return exc.what();
  }
  return "no NullInputException";
}

TEST(ConverterFactory, NullInputNamesTheRowsConverter) {
  struct Case {
    const char* row;
    std::string (*convert_null)();
    const char* converter;
  };
  const Case cases[] = {
      {"PyObject", factory_null_failure<PyObject>, "PyDictDataConverter"},
      {"std::string", factory_null_failure<std::string>, "StringDataConverter"},
      {"Json::Value", factory_null_failure<Json::Value>, "JsonCppConverter"},
      {"Data", factory_null_failure<Data>, "DataDataConverter"},
      {"JobHeaderData", factory_null_failure<ZOLT::JobHeaderData>, "DisallowedConverter"},
      {"JobFooterData", factory_null_failure<ZOLT::JobFooterData>, "DisallowedConverter"},
      {"RunHeaderData", factory_null_failure<ZOLT::RunHeaderData>, "DisallowedConverter"},
      {"RunFooterData", factory_null_failure<ZOLT::RunFooterData>, "DisallowedConverter"},
      {"ImageData", factory_null_failure<ZOLT::ImageData>, "DisallowedConverter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(c.convert_null(),
              std::string("The input to '") + c.converter + "' was a null pointer");
  }
}

// The input is a real default-built record, so the failure comes from the refused conversion and
// not from the null check.
template <class In>
std::string factory_failure_on_default_record() {
  In record;
  return qxt_test::zolt_failure([&] {
    std::unique_ptr<Data> data(ConverterFactory().convert<In, Data>(&record));
  });
}

TEST(ConverterFactory, HeaderFooterAndImageRecordsAreRefused) {
  struct Case {
    const char* row;
    std::string (*convert)();
  };
  const Case cases[] = {
      {"JobHeaderData", factory_failure_on_default_record<ZOLT::JobHeaderData>},
      {"JobFooterData", factory_failure_on_default_record<ZOLT::JobFooterData>},
      {"RunHeaderData", factory_failure_on_default_record<ZOLT::RunHeaderData>},
      {"RunFooterData", factory_failure_on_default_record<ZOLT::RunFooterData>},
      {"ImageData", factory_failure_on_default_record<ZOLT::ImageData>},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(c.convert(),
              "DisallowedConverter::convert|Attempt to make disallowed conversion between types");
  }
}

TEST(ConverterFactory, ConverterIsDeletedBeforeItsExceptionLeaves) {
  ProbeInput failing{true};
  try {
    ConverterFactory().convert<ProbeInput, Data>(&failing);
    ADD_FAILURE() << "the converter's failure did not come through";
  } catch (const ProbeFailure& failure) {
    // One at the throw and none in the handler: unwinding, which ends before the handler's body
    // runs, has destroyed the factory's converter.
    EXPECT_EQ(failure.converters_alive_when_thrown, 1);
    EXPECT_EQ(CountingConverter::alive, 0);
  }
}

TEST(ConverterFactory, ConverterIsDeletedAfterSuccess) {
  ProbeInput passing{false};
  std::unique_ptr<Data> data(ConverterFactory().convert<ProbeInput, Data>(&passing));
  EXPECT_NE(data, nullptr);
  EXPECT_EQ(CountingConverter::alive, 0);
}

// The input is destroyed before the copy is read, so the copy needs a spill of its own: another
// address, the same run number 42.
TEST(ConverterFactory, DataCopyOutlivesItsInput) {
  auto input = std::make_unique<Data>();
  auto* spill = new ZOLT::Spill();
  spill->SetRunNumber(42);
  input->SetSpill(spill);

  std::unique_ptr<Data> copy(ConverterFactory().convert<Data, Data>(input.get()));
  input.reset();

  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->GetSpill(), nullptr);
  EXPECT_NE(copy->GetSpill(), spill);
  EXPECT_EQ(copy->GetSpill()->GetRunNumber(), 42);
}

// The JSON value is the spill itself, with its fields at the top level, and arrives as the spill
// of a new Data.
TEST(ConverterFactory, JsonValueRowBuildsData) {
  Json::Value spill(Json::objectValue);
  spill["run_number"] = 1234;
  spill["spill_number"] = 7;
  std::unique_ptr<Data> data(ConverterFactory().convert<Json::Value, Data>(&spill));
  ASSERT_NE(data->GetSpill(), nullptr);
  EXPECT_EQ(data->GetSpill()->GetRunNumber(), 1234);
  EXPECT_EQ(data->GetSpill()->GetSpillNumber(), 7);
}

// Compares the failures of operator() and convert for null and for refused input. The last check
// also fixes the order: a null given to DisallowedConverter is reported as null, not as a
// disallowed conversion.
TEST(ConverterBase, CallOperatorAndConvertAgree) {
  const ZOLT::DataDataConverter copier;
  const ZOLT::DisallowedConverter<ZOLT::RunHeaderData, Data> refuser;
  const ZOLT::RunHeaderData header;
  EXPECT_EQ(qxt_test::any_failure([&] { copier(nullptr); }),
            qxt_test::any_failure([&] { copier.convert(nullptr); }));
  EXPECT_EQ(qxt_test::zolt_failure([&] { refuser(&header); }),
            qxt_test::zolt_failure([&] { refuser.convert(&header); }));
  EXPECT_EQ(qxt_test::any_failure([&] { refuser(nullptr); }),
            "The input to 'DisallowedConverter' was a null pointer");
}

}  // namespace
