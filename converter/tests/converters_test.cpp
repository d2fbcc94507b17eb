/*
 * Checks the converters that turn Python dicts, JSON text and existing records into Data, then the
 * bookkeeping that decides how long memory freed by large texts is kept. A dict is first
 * serialised by json.dumps and the spill is then built from that JSON, so one call can fail under
 * the name of either inner converter. Most failures are compared as whole "location|message"
 * strings. The Python tests share one interpreter, one __main__ and one json module, so a test
 * that replaces json.dumps has to restore it before the next conversion.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "converter/FreedMemory.hh"
#include "converter/converters/DataDataConverter.hh"
#include "converter/converters/PyDictDataConverter.hh"
#include "converter/converters/PyDictStringConverter.hh"
#include "converter/converters/StringDataConverter.hh"
#include "converter/converters/StringJsonConverter.hh"
#include "converter/tests/PythonTestSupport.hh"
#include "core/util/JsonWrapper.hh"

namespace {

using qxt_test::eval;
using qxt_test::exec;
using qxt_test::zolt_failure;
using ZOLT::Data;

// A Python literal rather than JSON, so that it can be evaluated alone or pasted into a larger
// expression such as SpillDict(...).
const char* const kSpill =
    "{'daq_event_type': 'physics_event', 'run_number': 1234, 'spill_number': 7}";

class PyDictConverters : public ::testing::Test {
 protected:
  // Runs after each test of the fixture. Clearing the error after reporting it keeps one test's
  // leftover from failing the next one too.
  void TearDown() override {
    EXPECT_FALSE(PyErr_Occurred());
    PyErr_Clear();
  }
};

TEST_F(PyDictConverters, DictAndDictSubclassBecomeData) {
  exec("class SpillDict(dict):\n    pass\n");
  struct Case {
    const char* name;
    std::string expression;
  };
  const Case cases[] = {
      {"dict", kSpill},
      {"dict subclass", std::string("SpillDict(") + kSpill + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZOLT::PyOwnedRef dict = eval(c.expression);
    // The count is taken while `dict` holds its own reference, so an equal count afterwards shows
    // that convert neither leaked a reference nor released one it did not own.
    const Py_ssize_t refs_before = Py_REFCNT(dict.get());
    std::unique_ptr<Data> data(ZOLT::PyDictDataConverter().convert(dict.get()));
    EXPECT_EQ(Py_REFCNT(dict.get()), refs_before);
    ASSERT_NE(data->GetSpill(), nullptr);
    EXPECT_EQ(data->GetSpill()->GetDaqEventType(), "physics_event");
    EXPECT_EQ(data->GetSpill()->GetRunNumber(), 1234);
    EXPECT_EQ(data->GetSpill()->GetSpillNumber(), 7);
  }
}

TEST_F(PyDictConverters, DictIsSerialisedWithDefaultDumps) {
  // 'b' comes before 'a' so that sorted keys would show up as a difference; the expected text also
  // fixes the spaces after commas and colons, and None becoming null.
  ZOLT::PyOwnedRef dict = eval("{'b': [1, 2.5, None], 'a': 'x'}");
  std::unique_ptr<std::string> text(ZOLT::PyDictStringConverter().convert(dict.get()));
  EXPECT_EQ(*text, "{\"b\": [1, 2.5, null], \"a\": \"x\"}");
  EXPECT_GE(text->capacity() - text->size(), JsonWrapper::kReadAhead)
      << "without room past its end the parser copies the text once more";

  // An empty dict is valid input and must not be mistaken for a missing one.
  ZOLT::PyOwnedRef empty = eval("{}");
  text.reset(ZOLT::PyDictStringConverter().convert(empty.get()));
  EXPECT_EQ(*text, "{}");
}

TEST_F(PyDictConverters, NonDictionariesAreRefused) {
  // The str and bytes entries hold text that would parse as JSON; they are refused for their type,
  // not their content.
  const char* const not_dicts[] = {"[1, 2]", "None", "'{}'", "b'{}'", "3", "2.5"};
  for (const char* expression : not_dicts) {
    SCOPED_TRACE(expression);
    ZOLT::PyOwnedRef object = eval(expression);
    const Py_ssize_t refs_before = Py_REFCNT(object.get());
    // The objects here are not null: the message is the same for any object of the wrong type, and
    // the location is that of the inner converter although the outer one was called.
    EXPECT_EQ(zolt_failure([&] { ZOLT::PyDictDataConverter().convert(object.get()); }),
              "PyDictStringConverter::_convert|PyDict was NULL");
    EXPECT_EQ(Py_REFCNT(object.get()), refs_before);
  }
}

// Null is stopped before the inner converter sees it, so the message names PyDictDataConverter,
// unlike the one for a non-dictionary.
TEST_F(PyDictConverters, NullIsRefusedByTheOuterConverter) {
  EXPECT_EQ(qxt_test::any_failure([] { ZOLT::PyDictDataConverter().convert(nullptr); }),
            "The input to 'PyDictDataConverter' was a null pointer");
}

TEST_F(PyDictConverters, ReferenceCountsUnchangedAfterSuccessAndFailure) {
  exec("import json\n");
  ZOLT::PyOwnedRef json_module = eval("json");
  ZOLT::PyOwnedRef dumps = eval("json.dumps");
  struct Case {
    const char* name;
    std::string expression;
    const char* failure;
  };
  // The cases stop at different depths: the middle two fail inside dumps, while the last
  // serialises well and fails only when the spill is built, after the Python work is done.
  const Case cases[] = {
      {"serialisable", kSpill, "no exception"},
      {"unserialisable value", "{'a': object()}",
       "PyDictStringConverter::_convert|Failed to extract string from dumps output"},
      {"unserialisable key", "{(1, 2): 3}",
       "PyDictStringConverter::_convert|Failed to extract string from dumps output"},
      {"not JSON for the spill converter", "{'run_number': 'x'}",
       "JsonCppSpillConverter::_convert|run_number: expected an integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZOLT::PyOwnedRef dict = eval(c.expression);
    const Py_ssize_t dict_refs = Py_REFCNT(dict.get());
    const Py_ssize_t module_refs = Py_REFCNT(json_module.get());
    const Py_ssize_t dumps_refs = Py_REFCNT(dumps.get());
    EXPECT_EQ(zolt_failure([&] { delete ZOLT::PyDictDataConverter().convert(dict.get()); }),
              c.failure);
    PyErr_Clear();  // dumps' own error is left for the caller to replace
    // zolt_failure has returned plain text, so the exception is already destroyed and references
    // that lived only as long as it did are not counted.
    EXPECT_EQ(Py_REFCNT(dict.get()), dict_refs);
    EXPECT_EQ(Py_REFCNT(json_module.get()), module_refs);
    EXPECT_EQ(Py_REFCNT(dumps.get()), dumps_refs);
  }
}

// dumps' own error used to be dropped (the user never learnt which value was at
// fault), and an interrupt raised inside dumps became that RuntimeError.
TEST_F(PyDictConverters, DumpsFailuresCarryPythonsErrorAndInterruptsStayThemselves) {
  exec(
      "import json, sys\nsaved_dumps = json.dumps\n"
      "def interrupted(obj):\n    raise KeyboardInterrupt\n"
      "def exiting(obj):\n    sys.exit(3)\n"
      "circular = {}\ncircular['self'] = circular\n");
  // `dict`, `dumps` and `raised` are all Python source: the input, the function bound to
  // json.dumps for the case, and a check on the exception left in __main__.
  struct Case {
    const char* name;
    const char* dict;
    const char* dumps;
    const char* raised;
  };
  // An ordinary error becomes the __cause__ of a RuntimeError: for {'a': {1, 2}} the TypeError
  // about the set hangs below it. KeyboardInterrupt and SystemExit must arrive as themselves, with
  // traceback or exit code intact.
  const Case cases[] = {
      {"unserialisable value", "{'a': {1, 2}}", "saved_dumps",
       "type(raised) is RuntimeError and type(raised.__cause__) is TypeError and "
       "str(raised.__cause__) == 'Object of type set is not JSON serializable'"},
      {"circular reference", "circular", "saved_dumps",
       "type(raised) is RuntimeError and type(raised.__cause__) is ValueError and "
       "str(raised.__cause__) == 'Circular reference detected'"},
      {"KeyboardInterrupt inside dumps", "{}", "interrupted",
       "type(raised) is KeyboardInterrupt and raised.__traceback__ is not None"},
      {"SystemExit inside dumps", "{}", "exiting", "type(raised) is SystemExit and raised.code == 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZOLT::PyOwnedRef dict = eval(c.dict);
    exec(std::string("json.dumps = ") + c.dumps + "\n");
    const std::string what = qxt_test::raise_at_the_boundary(
        [&] { ZOLT::PyDictStringConverter().convert(dict.get()); });
    exec("json.dumps = saved_dumps\n");
    // The C++ text is the same in all four cases; only the Python exception tells them apart.
    EXPECT_EQ(what, "PyDictStringConverter::_convert: Failed to extract string from dumps output");
    EXPECT_TRUE(qxt_test::holds(c.raised)) << c.raised;
  }
  // `circular` refers to itself, so it must be emptied for its reference count to reach zero;
  // `raised` would keep the last exception and its traceback alive.
  exec("circular.clear()\ndel raised\n");
}

TEST_F(PyDictConverters, BrokenJsonModuleIsReported) {
  struct Case {
    const char* name;
    const char* sabotage;
    const char* message;
  };
  // None in sys.modules makes Python's import fail with ModuleNotFoundError even though the module
  // was loaded before.
  const Case cases[] = {
      {"json cannot be imported", "sys.modules['json'] = None", "Failed to import json"},
      {"dumps missing", "del json.dumps", "Failed to get dumps function"},
      {"dumps not callable", "json.dumps = 5", "Failed to get dumps function"},
      {"dumps gives no str", "json.dumps = lambda obj: 42",
       "Failed to extract string from dumps output"},
      {"dumps gives bytes", "json.dumps = lambda obj: b'{}'",
       "Failed to extract string from dumps output"},
  };
  // Both the module and the function are saved, because a case may break either one.
  exec("import sys, json\nsaved_json, saved_dumps = json, json.dumps\n");
  ZOLT::PyOwnedRef dict = eval("{}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec(c.sabotage);
    // The result is kept and checked only after json has been repaired, whichever part the case
    // broke.
    const std::string failure =
        zolt_failure([&] { ZOLT::PyDictStringConverter().convert(dict.get()); });
    PyErr_Clear();
    exec("sys.modules['json'] = saved_json\njson = saved_json\njson.dumps = saved_dumps\n");
    EXPECT_EQ(failure, std::string("PyDictStringConverter::_convert|") + c.message);
  }
  // A conversion after the repair shows that no earlier failure is remembered.
  std::unique_ptr<std::string> text(ZOLT::PyDictStringConverter().convert(dict.get()));
  EXPECT_EQ(*text, "{}");
}

TEST(StringConverters, TextThatDoesNotParseFailsWithTheParserError) {
  const std::string broken[] = {"", "{", "{\"run_number\": 1} trailing", "not json"};
  for (const std::string& text : broken) {
    SCOPED_TRACE(text);
    const std::string json_failure =
        zolt_failure([&] { ZOLT::StringJsonConverter().convert(&text); });
    // rfind from position 0 tests for a prefix, leaving the parser's own detail after it free to
    // vary.
    EXPECT_EQ(json_failure.rfind("JsonWrapper::StringToJson|Failed to parse Json: ", 0), 0u)
        << json_failure;
    // StringDataConverter must pass the parser's failure on unchanged, location included.
    EXPECT_EQ(zolt_failure([&] { ZOLT::StringDataConverter().convert(&text); }), json_failure);
  }
}

TEST(StringConverters, TextBecomesData) {
  const std::string text = "{\"daq_event_type\": \"physics_event\", \"spill_number\": 3}";
  // This goes through operator(), where the other tests call convert. The text has no run_number,
  // so a missing member is accepted, unlike one of the wrong type.
  std::unique_ptr<Data> data(ZOLT::StringDataConverter()(&text));
  ASSERT_NE(data->GetSpill(), nullptr);
  EXPECT_EQ(data->GetSpill()->GetDaqEventType(), "physics_event");
  EXPECT_EQ(data->GetSpill()->GetSpillNumber(), 3);
}

TEST(StringConverters, NullNamesTheConverterCalled) {
  EXPECT_EQ(qxt_test::any_failure([] { ZOLT::StringDataConverter().convert(nullptr); }),
            "The input to 'StringDataConverter' was a null pointer");
  EXPECT_EQ(qxt_test::any_failure([] { ZOLT::StringJsonConverter().convert(nullptr); }),
            "The input to 'StringJsonConverter' was a null pointer");
}

TEST(DataDataConverter, CopyIsIndependentOfInput) {
  auto input = std::make_unique<Data>();
  // Not deleted here, since SetSpill hands it to `input`.
  auto* spill = new ZOLT::Spill();
  spill->SetSpillNumber(9);
  input->SetSpill(spill);
  std::unique_ptr<Data> copy(ZOLT::DataDataConverter().convert(input.get()));
  EXPECT_NE(copy.get(), input.get());
  // Destroys the original and its spill, so a copy that merely shared the pointer could not pass
  // the checks below.
  input.reset();
  ASSERT_NE(copy->GetSpill(), nullptr);
  EXPECT_EQ(copy->GetSpill()->GetSpillNumber(), 9);
}

}  // namespace

namespace {

// Memory a large spill freed is kept while spills that large keep coming
// (touching it afresh slowed a stream of 30 MB spills by a third) and handed
// back once they stop; it used to stay with the allocator for good. A call
// that reads no text (process of a decoded proxy) tells nothing about the
// spills that come: in the monitor's pipeline, which decodes each text and
// then processes its record, the memory went back after every large spill.
TEST(FreedMemory, IsHandedBackOnceLargeTextsStop) {
  namespace fm = ZOLT::freed_memory;
  // Twice the threshold, so that three quarters of it, 1.5 times kLargeText, still counts as large
  // in the case of the slightly smaller spill.
  const std::size_t large = 2 * fm::kLargeText;
  // A call: the bytes of the text it reads, or one of these.
  const std::size_t proxy = std::size_t(-2);     // reads no text
  const std::size_t death = std::size_t(-1);     // ends the run
  const struct {
    const char* name;
    std::vector<std::size_t> calls;
    // It follows the largest text, not the last: `large` then three quarters of it still gives
    // `large`, while `large` then 1000 gives 0. Proxy calls leave it as it was.
    std::size_t kept_for;            // the largest text whose memory is still kept
  } cases[] = {
      {"ordinary spills", {1000, 3 << 20, 1000}, 3 << 20},
      {"one large spill", {large}, large},
      {"a large spill, then an ordinary one", {large, 1000}, 0},
      {"a large spill, then death", {large, death}, 0},
      {"a stream of large spills", {large, large, large}, large},
      {"a large spill, then one a little smaller", {large, large * 3 / 4}, large},
      {"a stream of large spills, then an ordinary one", {large, large, 1000}, 0},
      {"large spills decoded, each record processed", {large, proxy, large, proxy}, large},
      {"a large spill decoded and processed, then an ordinary one", {large, proxy, 1000, proxy}, 0},
      {"a large spill decoded and processed, then death", {large, proxy, death}, 0},
      {"an empty text after a large one", {large, proxy, 0}, 0},
  };
  // The state outlives a case, so each one first opens and closes an end-of-run scope to clear
  // what the previous case left.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    { const fm::CallScope start_afresh(fm::CallScope::kEndOfRun); }
    for (const std::size_t call : c.calls) {
      // The scope closes at the end of each pass, so a call is over before the next begins, and
      // the last is over before the result is read.
      const fm::CallScope scope(call == death ? fm::CallScope::kEndOfRun : fm::CallScope::kCall);
      // A text of size 0 is still noted, which is why an empty text after a large one ends the
      // keeping and a proxy call does not.
      if (call != proxy && call != death) fm::note_text(call);
    }
    EXPECT_EQ(fm::largest_text_kept_for(), c.kept_for);
  }
}

}  // namespace
