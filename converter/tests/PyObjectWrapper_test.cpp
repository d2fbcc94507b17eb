/*
 * Exercises the way from a Python object to Data: lazy_unwrap sorts the object into an output
 * slot, and unwrap_pyobject converts what was found. Slots owns the outputs, and filled() names
 * the occupied ones, so a test can compare with the one slot it expects or with an empty string.
 * Reference counts are compared before and after to show that the caller's object is left as it
 * was, and the fixture's TearDown reports a Python error left pending. RootProxies adds the cases
 * that need ROOT, including a C++ record handed over to Python.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "TPython.h"
#include "converter/PyObjectWrapper.hh"
#include "converter/tests/PythonTestSupport.hh"
#include "core/util/JsonWrapper.hh"

namespace {

using qxt_test::eval;
using qxt_test::exec;
using qxt_test::zolt_failure;
using ZOLT::Data;
using ZOLT::PyObjectWrapper;
using ZOLT::PyOwnedRef;

// The nine output slots of lazy_unwrap, released however a test ends.
struct Slots {
  PyObject* py_dict = nullptr;
  std::string* json_text = nullptr;
  Json::Value* json_value = nullptr;
  Data* data = nullptr;
  ZOLT::JobHeaderData* jh = nullptr;
  ZOLT::JobFooterData* jf = nullptr;
  ZOLT::RunHeaderData* rh = nullptr;
  ZOLT::RunFooterData* rf = nullptr;
  ZOLT::ImageData* image = nullptr;

  Slots() = default;
  // A copy would release the same outputs a second time.
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;
  // Py_XDECREF and delete both accept null, so an unfilled slot needs no test. The interpreter
  // lock must be held for py_dict.
  ~Slots() {
    Py_XDECREF(py_dict);
    delete json_text;
    delete json_value;
    delete data;
    delete jh;
    delete jf;
    delete rh;
    delete rf;
    delete image;
  }

  // Passes the members' own addresses, so an output written before a throw still shows in filled()
  // and is released by the destructor.
  void unwrap(PyObject* object) {
    PyObjectWrapper::lazy_unwrap(object, &py_dict, &json_text, &json_value, &data, &jh, &jf, &rh,
                                 &rf, &image);
  }

  // The names of the slots that hold something, comma separated.
  std::string filled() const {
    // Names are joined in the order of the calls below, for example "py_dict,data" for two filled
    // slots. Comparing with a single name therefore also proves the other slots empty.
    std::string names;
    auto note = [&names](const void* slot, const char* name) {
      if (!slot) return;
      if (!names.empty()) names += ",";
      names += name;
    };
    note(py_dict, "py_dict");
    note(json_text, "json_text");
    note(json_value, "json_value");
    note(data, "data");
    note(jh, "jh");
    note(jf, "jf");
    note(rh, "rh");
    note(rf, "rf");
    note(image, "image");
    return names;
  }
};

// Static because the capsules hold its bare address: it must outlive them, and no test may change
// it, as the tests share it.
Json::Value& capsule_value() {
  static Json::Value value = [] {
    Json::Value spill(Json::objectValue);
    spill["run_number"] = 1234;
    return spill;
  }();
  return value;
}

// PyCapsule_New stores the name pointer itself, so name has to outlive the capsule, as the string
// literals used here do.
PyOwnedRef capsule_named(const char* name) {
  return PyOwnedRef(PyCapsule_New(&capsule_value(), name, nullptr));
}

PyOwnedRef json_capsule() { return capsule_named("JsonCpp"); }

class LazyUnwrap : public ::testing::Test {
 protected:
  void SetUp() override {
    exec(
        "class Text(str):\n    pass\n"
        "class Bytes(bytes):\n    pass\n"
        "class SpillDict(dict):\n    pass\n");
  }
  void TearDown() override {
    EXPECT_FALSE(PyErr_Occurred());
    PyErr_Clear();
  }
};

// Several rows come close to an accepted kind: a list holding a dict, a tuple holding a text, a
// bytearray instead of bytes, a capsule with the wrong name. The last row is a genuine str, but a
// lone surrogate has no UTF-8 form; the error Python raises for it must be cleared as well.
TEST_F(LazyUnwrap, NoneOfTheFourKindsIsRefused) {
  struct Case {
    const char* name;
    std::function<PyOwnedRef()> make;
  };
  const Case cases[] = {
      {"None", [] { return eval("None"); }},
      {"int", [] { return eval("3"); }},
      {"float", [] { return eval("2.5"); }},
      {"list", [] { return eval("[{'run_number': 1}]"); }},
      {"tuple", [] { return eval("('{}',)"); }},
      {"bytearray", [] { return eval("bytearray(b'{}')"); }},
      {"capsule of another name", [] { return capsule_named("NotJsonCpp"); }},
      {"str with a lone surrogate", [] { return eval("'{\\udc80}'"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PyOwnedRef object = c.make();
    // Compared with its earlier value and not with 1, because None and small integers are shared
    // objects with many references.
    const Py_ssize_t refs_before = Py_REFCNT(object.get());
    Slots slots;
    EXPECT_EQ(zolt_failure([&] { slots.unwrap(object.get()); }),
              "PyObjectWrapper::lazy_unwrap|Could not parse PyObject as a valid data type");
    EXPECT_EQ(slots.filled(), "");
    EXPECT_EQ(Py_REFCNT(object.get()), refs_before);
    EXPECT_FALSE(PyErr_Occurred());
  }
}

TEST_F(LazyUnwrap, FilledSlotIsRefusedBeforeAnythingElse) {
  // Never dereferenced: the check comes first, even before the null object.
  void* const junk = reinterpret_cast<void*>(0x10);
  struct Case {
    const char* slot;
    std::function<void(Slots&, void*)> set;
  };
  const Case cases[] = {
      {"py_dict", [](Slots& s, void* p) { s.py_dict = static_cast<PyObject*>(p); }},
      {"json_text", [](Slots& s, void* p) { s.json_text = static_cast<std::string*>(p); }},
      {"json_value", [](Slots& s, void* p) { s.json_value = static_cast<Json::Value*>(p); }},
      {"data", [](Slots& s, void* p) { s.data = static_cast<Data*>(p); }},
      {"jh", [](Slots& s, void* p) { s.jh = static_cast<ZOLT::JobHeaderData*>(p); }},
      {"jf", [](Slots& s, void* p) { s.jf = static_cast<ZOLT::JobFooterData*>(p); }},
      {"rh", [](Slots& s, void* p) { s.rh = static_cast<ZOLT::RunHeaderData*>(p); }},
      {"rf", [](Slots& s, void* p) { s.rf = static_cast<ZOLT::RunFooterData*>(p); }},
      {"image", [](Slots& s, void* p) { s.image = static_cast<ZOLT::ImageData*>(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    Slots slots;
    c.set(slots, junk);
    EXPECT_EQ(zolt_failure([&] { slots.unwrap(nullptr); }),
              "PyObjectWrapper::lazy_unwrap|return values not initialised to NULL");
    // Emptied before Slots goes out of scope, as its destructor would otherwise try to release the
    // junk address.
    c.set(slots, nullptr);
  }
}

// With the slots empty, the same null object now gets as far as its own check.
TEST_F(LazyUnwrap, NullObjectIsRefused) {
  Slots slots;
  EXPECT_EQ(zolt_failure([&] { slots.unwrap(nullptr); }),
            "PyObjectWrapper::lazy_unwrap|py_cpp was NULL");
}

// A text ends at its first NUL, so 'ab\x00cd' gives "ab" and b'xy\x00z' gives "xy". An empty str
// still fills the slot, with a string of size 0, which keeps an empty text apart from no text.
TEST_F(LazyUnwrap, TextsFillTheTextSlotUpToTheirFirstNul) {
  struct Case {
    const char* name;
    const char* expression;
    std::string text;
  };
  const Case cases[] = {
      {"str", "'{\"run_number\": 1}'", "{\"run_number\": 1}"},
      {"str with embedded NUL", "'ab\\x00cd'", "ab"},
      {"non-ASCII str, as UTF-8", "'\\u00e9'", "\xc3\xa9"},
      {"str subclass", "Text('{}')", "{}"},
      {"bytes with embedded NUL", "b'xy\\x00z'", "xy"},
      {"bytes subclass", "Bytes(b'[]')", "[]"},
      {"empty str", "''", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PyOwnedRef object = eval(c.expression);
    const Py_ssize_t refs_before = Py_REFCNT(object.get());
    Slots slots;
    slots.unwrap(object.get());
    ASSERT_EQ(slots.filled(), "json_text");
    EXPECT_EQ(*slots.json_text, c.text);
    EXPECT_GE(slots.json_text->capacity() - slots.json_text->size(), JsonWrapper::kReadAhead)
        << "without room past its end the parser copies the text once more";
    EXPECT_EQ(Py_REFCNT(object.get()), refs_before);
  }
}

// Even a SpillDict comes back as an exact dict. The slot holds the only reference to the copy, so
// the single Py_XDECREF in Slots frees it.
TEST_F(LazyUnwrap, DictsFillTheDictSlotWithAPlainCopy) {
  const char* const dicts[] = {"{'a': [1], 'b': None}", "SpillDict({'a': [1], 'b': None})", "{}"};
  for (const char* expression : dicts) {
    SCOPED_TRACE(expression);
    PyOwnedRef dict = eval(expression);
    const Py_ssize_t refs_before = Py_REFCNT(dict.get());
    Slots slots;
    slots.unwrap(dict.get());
    ASSERT_EQ(slots.filled(), "py_dict");
    EXPECT_NE(slots.py_dict, dict.get());
    EXPECT_TRUE(PyDict_CheckExact(slots.py_dict));
    EXPECT_EQ(Py_REFCNT(slots.py_dict), 1);
    // The call returns 1 for equal, 0 for unequal and -1 for an error, so a mere truth test would
    // let an error pass.
    EXPECT_EQ(PyObject_RichCompareBool(slots.py_dict, dict.get(), Py_EQ), 1);
    EXPECT_EQ(Py_REFCNT(dict.get()), refs_before);
  }
}

// The slot needs a copy: Slots deletes json_value, while the capsule points to a static object.
TEST_F(LazyUnwrap, JsonCppCapsuleValueIsCopied) {
  PyOwnedRef capsule = json_capsule();
  Slots slots;
  slots.unwrap(capsule.get());
  ASSERT_EQ(slots.filled(), "json_value");
  EXPECT_NE(slots.json_value, &capsule_value());
  EXPECT_EQ(*slots.json_value, capsule_value());
  EXPECT_EQ(Py_REFCNT(capsule.get()), 1);
}

TEST_F(LazyUnwrap, EachRepresentationBecomesData) {
  struct Case {
    const char* name;
    std::function<PyOwnedRef()> make;
  };
  const Case cases[] = {
      {"dict", [] { return eval("{'run_number': 1234}"); }},
      {"dict subclass", [] { return eval("SpillDict(run_number=1234)"); }},
      {"str", [] { return eval("'{\"run_number\": 1234}'"); }},
      {"bytes", [] { return eval("b'{\"run_number\": 1234}'"); }},
      {"JsonCpp capsule", json_capsule},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PyOwnedRef object = c.make();
    const Py_ssize_t refs_before = Py_REFCNT(object.get());
    std::unique_ptr<Data> data(PyObjectWrapper::unwrap_pyobject(object.get()));
    ASSERT_NE(data->GetSpill(), nullptr);
    EXPECT_EQ(data->GetSpill()->GetRunNumber(), 1234);
    EXPECT_EQ(Py_REFCNT(object.get()), refs_before);
  }
}

// The failures come from different stages: sorting the object, parsing the text, reading the
// spill. Only the start of each message is compared, because the parser adds its own explanation
// after "Failed to parse Json: ".
TEST_F(LazyUnwrap, ConversionFailuresPassThroughUnwrapPyobject) {
  struct Case {
    const char* name;
    const char* expression;
    std::string failure;
  };
  const Case cases[] = {
      {"None", "None", "PyObjectWrapper::lazy_unwrap|Could not parse PyObject as a valid data type"},
      {"text that is no JSON", "'{'", "JsonWrapper::StringToJson|Failed to parse Json: "},
      {"dict of the wrong shape", "{'run_number': 'x'}",
       "JsonCppSpillConverter::_convert|run_number: expected an integer"},
      {"text that is no object", "'[1]'", "JsonCppSpillConverter::_convert|spill: expected an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PyOwnedRef object = eval(c.expression);
    const std::string failure =
        zolt_failure([&] { delete PyObjectWrapper::unwrap_pyobject(object.get()); });
    EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure) << failure;
  }
}

// The object passes as a dict by type, but its overridden keys and __iter__ raise when it is
// copied. lazy_unwrap then returns normally with empty slots and no Python error pending, and it
// is unwrap_pyobject that turns the empty result into an exception.
TEST_F(LazyUnwrap, UncopyableDictSubclassLeavesNoPythonError) {
  exec(
      "class Uncopyable(dict):\n"
      "    def keys(self):\n        raise RuntimeError('no keys')\n"
      "    def __iter__(self):\n        raise RuntimeError('no iteration')\n");
  PyOwnedRef dict = eval("Uncopyable(run_number=1)");
  Slots slots;
  slots.unwrap(dict.get());
  EXPECT_EQ(slots.filled(), "");
  EXPECT_FALSE(PyErr_Occurred());
  EXPECT_EQ(zolt_failure([&] { delete PyObjectWrapper::unwrap_pyobject(dict.get()); }),
            "PyObjectWrapper::unwrap_pyobject|Failed to do the lazy conversion");
}

// Needs the build's ROOT module: proxies exist only where it is loaded.
class RootProxies : public LazyUnwrap {
 protected:
  void SetUp() override {
    LazyUnwrap::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without the
    // ROOT module.
    ASSERT_TRUE(qxt_test::import_root()) << "the ROOT module of this build could not be imported";
  }
};

std::unique_ptr<Data> spill_record(int run_number) {
  auto data = std::make_unique<Data>();
  auto* spill = new ZOLT::Spill();
  spill->SetRunNumber(run_number);
  data->SetSpill(spill);
  return data;
}

TEST_F(RootProxies, DataProxyIsCopiedAndItsRecordLeftAlone) {
  std::unique_ptr<Data> original = spill_record(1234);
  ZOLT::Spill* const original_spill = original->GetSpill();
  // kFALSE leaves the record with original; with kTRUE the proxy would delete it too.
  PyOwnedRef proxy(TPython::ObjectProxy_FromVoidPtr(original.get(), "ZOLT::Data", kFALSE));
  ASSERT_TRUE(proxy);
  const Py_ssize_t refs_before = Py_REFCNT(proxy.get());
  {
    Slots slots;
    slots.unwrap(proxy.get());
    ASSERT_EQ(slots.filled(), "data");
    EXPECT_NE(slots.data, original.get());
    ASSERT_NE(slots.data->GetSpill(), nullptr);
    EXPECT_NE(slots.data->GetSpill(), original_spill);
    EXPECT_EQ(slots.data->GetSpill()->GetRunNumber(), 1234);
  }
  std::unique_ptr<Data> converted(PyObjectWrapper::unwrap_pyobject(proxy.get()));
  EXPECT_NE(converted.get(), original.get());
  EXPECT_EQ(converted->GetSpill()->GetRunNumber(), 1234);
  EXPECT_EQ(Py_REFCNT(proxy.get()), refs_before);
  EXPECT_EQ(original->GetSpill(), original_spill);
  EXPECT_EQ(original->GetSpill()->GetRunNumber(), 1234);
}

// Sorting and converting part ways here: lazy_unwrap accepts these records and fills their slot,
// and the refusal comes only when unwrap_pyobject tries to convert them.
TEST_F(RootProxies, RefusedRecordsFillTheirSlotAndAreNotConverted) {
  struct Case {
    const char* expression;
    const char* slot;
  };
  const Case cases[] = {
      {"ROOT.ZOLT.JobHeaderData()", "jh"}, {"ROOT.ZOLT.JobFooterData()", "jf"},
      {"ROOT.ZOLT.RunHeaderData()", "rh"}, {"ROOT.ZOLT.RunFooterData()", "rf"},
      {"ROOT.ZOLT.ImageData()", "image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    PyOwnedRef proxy = eval(c.expression);
    Slots slots;
    slots.unwrap(proxy.get());
    EXPECT_EQ(slots.filled(), c.slot);
    EXPECT_EQ(zolt_failure([&] { delete PyObjectWrapper::unwrap_pyobject(proxy.get()); }),
              "DisallowedConverter::convert|Attempt to make disallowed conversion between types");
  }
}

// The first four proxies point to a real record but give an unlisted name, raise, return a number,
// or add a NUL to a listed name. Read as a C string, that last name would end at the NUL and pass
// for ZOLT::Data. The other two have a listed class but a null address. In each case the slots
// stay empty without an exception, and unwrap_pyobject reports the failure.
TEST_F(RootProxies, ProxiesThatCannotBeReadAsAListedRecordFillNoSlot) {
  exec(
      "class Unlisted(ROOT.ZOLT.Data):\n"
      "    def Class_Name(self):\n        return 'ZOLT::Spill'\n"
      "class Raising(ROOT.ZOLT.Data):\n"
      "    def Class_Name(self):\n        raise RuntimeError('no name')\n"
      "class NotAString(ROOT.ZOLT.Data):\n"
      "    def Class_Name(self):\n        return 42\n"
      "class NulInName(ROOT.ZOLT.Data):\n"
      "    def Class_Name(self):\n        return 'ZOLT::Data\\x00'\n");
  const char* const proxies[] = {
      "Unlisted()", "Raising()", "NotAString()", "NulInName()",
      "ROOT.MakeNullPointer(ROOT.ZOLT.Data)", "ROOT.MakeNullPointer(ROOT.ZOLT.ImageData)",
  };
  for (const char* expression : proxies) {
    SCOPED_TRACE(expression);
    PyOwnedRef proxy = eval(expression);
    ASSERT_TRUE(TPython::ObjectProxy_Check(proxy.get()));
    Slots slots;
    slots.unwrap(proxy.get());
    EXPECT_EQ(slots.filled(), "");
    EXPECT_FALSE(PyErr_Occurred());
    EXPECT_EQ(zolt_failure([&] { delete PyObjectWrapper::unwrap_pyobject(proxy.get()); }),
              "PyObjectWrapper::unwrap_pyobject|Failed to do the lazy conversion");
  }
}

// Class_Name is called once for each record type tried. "ZOLT::Data" matches at the first probe,
// hence 1 call; a name that matches nothing goes through the six record types, hence 6. The row
// "zolt::data" shows that case matters. Trying the types in another order would change the first
// count.
TEST_F(RootProxies, ClassNameIsAskedOncePerProbeUntilOneMatches) {
  exec(
      "class Counting(ROOT.ZOLT.Data):\n"
      "    calls = 0\n"
      "    answer = ''\n"
      "    def Class_Name(self):\n"
      "        Counting.calls += 1\n"
      "        return Counting.answer\n");
  struct Case {
    const char* answer;
    long calls;
    const char* slot;
  };
  const Case cases[] = {{"ZOLT::Data", 1, "data"}, {"zolt::data", 6, ""}, {"ZOLT::Spill", 6, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // The counter and the answer belong to the Python class, so they carry over between cases
    // unless set again.
    exec(std::string("Counting.calls = 0\nCounting.answer = '") + c.answer + "'\n");
    PyOwnedRef proxy = eval("Counting()");
    Slots slots;
    slots.unwrap(proxy.get());
    EXPECT_EQ(slots.filled(), c.slot);
    EXPECT_EQ(PyLong_AsLong(eval("Counting.calls").get()), c.calls);
  }
}

// Counts its deletions, so the proxy's ownership can be seen from C++.
class CountedData : public Data {
 public:
  static int deleted;
  // Virtual through Data, so it also counts when the proxy deletes the record as a ZOLT::Data.
  ~CountedData() override { ++deleted; }
};
int CountedData::deleted = 0;

TEST_F(RootProxies, WrappedRecordIsOwnedByTheProxy) {
  // Set back so that the test also holds when it is repeated in one process.
  CountedData::deleted = 0;
  auto* record = new CountedData();
  PyObject* proxy = PyObjectWrapper::wrap_root_object_proxy<Data>(record, "ZOLT::Data");
  ASSERT_NE(proxy, nullptr);
  EXPECT_TRUE(TPython::ObjectProxy_Check(proxy));
  EXPECT_EQ(Py_REFCNT(proxy), 1);
  PyOwnedRef name(PyObject_CallMethod(proxy, "Class_Name", nullptr));
  ASSERT_TRUE(name);
  EXPECT_STREQ(PyUnicode_AsUTF8(name.get()), "ZOLT::Data");
  EXPECT_EQ(CountedData::deleted, 0);
  // Drops the only reference: the proxy goes and deletes the record with it, taking the count from
  // 0 to 1. record must not be used after this.
  Py_DECREF(proxy);
  EXPECT_EQ(CountedData::deleted, 1);
}

TEST_F(RootProxies, UnknownClassNameIsRefusedAndTheRecordStaysTheCallers) {
  // Passed with get() and not release(): a failed wrap does not take the record over, so the
  // unique_ptr still has to free it.
  auto record = std::make_unique<Data>();
  EXPECT_EQ(zolt_failure([&] {
              PyObjectWrapper::wrap_root_object_proxy<Data>(record.get(), "ZOLT::Nothing");
            }),
            "PyObjectWrapper::wrap_root_object_proxy<ZOLT::Nothing>|"
            "Could not convert ZOLT::Nothing to PyRoot");
  EXPECT_FALSE(PyErr_Occurred());
}

}  // namespace
