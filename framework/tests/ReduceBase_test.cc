/*
 * Tests the typed side of the reducer base: the initial output record, the refusal of null, the
 * forwarding to _process and the deletion of the record. A small reducer notes the calls it gets,
 * and a record type with a static counter makes its destruction visible.
 */
#include "framework/ReduceBase.hh"

#include <gtest/gtest.h>

#include "core/records/Data.hh"
#include "core/records/ImageData.hh"
#include "framework/exceptions/NullInputException.hh"

namespace ZOLT {
namespace {

// Counts how often its output record is destroyed.
struct CountedImageData : ImageData {
  static int destroyed;
  ~CountedImageData() override { ++destroyed; }
};
int CountedImageData::destroyed = 0;

class RecordingReducer : public ReduceBase<Data, ImageData> {
 public:
  RecordingReducer() : ReduceBase<Data, ImageData>("RecordingReducer") {}
  // Takes ownership of the record: the old one is deleted here, since the base keeps only one
  // pointer and would lose it.
  void replace_output(ImageData* record) {
    delete _output_record;
    _output_record = record;
  }
  int calls = 0;
  Data* last = nullptr;

 private:
  void _birth(const std::string&) override {}
  void _death() override {}
  void _process(Data* data) override {
    ++calls;
    last = data;
  }
};

TEST(ReduceBase, StartsWithAnEmptyOwnedOutputRecord) {
  RecordingReducer reducer;
  ASSERT_NE(reducer.output_record(), nullptr);
  EXPECT_EQ(reducer.output_record()->GetImage(), nullptr);
  EXPECT_EQ(reducer.output_record()->GetEventType(), "");
}

TEST(ReduceBase, ProcessRefusesNullWithTheModuleName) {
  RecordingReducer reducer;
  try {
    reducer.process(nullptr);
    ADD_FAILURE() << "null accepted";
  } catch (const NullInputException& exc) {
    EXPECT_STREQ(exc.what(), "The input to 'RecordingReducer' was a null pointer");
  }
  EXPECT_EQ(reducer.calls, 0);
}

TEST(ReduceBase, ProcessHandsTheRecordToProcessOnceAndLeavesItToTheCaller) {
  RecordingReducer reducer;
  Data data;
  IReduce<Data, ImageData>& as_interface = reducer;
  // The call goes through the interface, so it also covers dispatch across the virtual base.
  as_interface.process(&data);
  EXPECT_EQ(reducer.calls, 1);
  EXPECT_EQ(reducer.last, &data);
}

TEST(ReduceBase, DestroyingTheReducerDeletesItsOutputRecordOnce) {
  // The counter is static and outlives each test, so it starts from zero here; the inner block
  // ends the reducer's life before the check.
  CountedImageData::destroyed = 0;
  {
    RecordingReducer reducer;
    reducer.replace_output(new CountedImageData());
  }
  EXPECT_EQ(CountedImageData::destroyed, 1);
}

}  // namespace
}  // namespace ZOLT
