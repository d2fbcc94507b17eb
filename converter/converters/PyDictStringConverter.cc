#include "converter/converters/PyDictStringConverter.hh"

#include <cstring>

#include "converter/PyCausedError.hh"
#include "converter/PyOwnedRef.hh"
#include "core/util/Exception.hh"
#include "core/util/JsonWrapper.hh"

namespace ZOLT {

namespace {

const char kLocation[] = "PyDictStringConverter::_convert";

[[noreturn]] void fail(const char* message) {
  throw Exception(Exception::recoverable, message, kLocation);
}

// After a failed Python call: Python's error goes with the failure as its
// cause (TypeError "Object of type set is not JSON serializable" says which
// value was at fault), and an interrupt reaches the caller as itself.
[[noreturn]] void fail_with_python_error(const char* message) { throw_python_failure(message, kLocation); }

// json.dumps as a new reference. The module reference goes back at once,
// whether or not the attribute is there; importing on every call is cheap
// because Python hands out the already loaded module.
PyOwnedRef get_dumps_function() {
  PyOwnedRef dumps;
  {
    PyOwnedRef json_module(PyImport_ImportModule("json"));
    if (!json_module) fail_with_python_error("Failed to import json");
    dumps.reset(PyObject_GetAttrString(json_module.get(), "dumps"));
  }
  if (!dumps) fail_with_python_error("Failed to get dumps function");
  if (!PyCallable_Check(dumps.get())) fail("Failed to get dumps function");
  return dumps;
}

}  // namespace

std::string* PyDictStringConverter::_convert(const PyObject* dict) const {
  // The C API takes non-const objects; the dictionary is only read.
  PyObject* py_dict = const_cast<PyObject*>(dict);
  if (!PyDict_Check(py_dict)) fail("PyDict was NULL");

  PyOwnedRef text;
  {
    PyOwnedRef dumps = get_dumps_function();
    text.reset(PyObject_CallFunction(dumps.get(), "O", py_dict));
  }
  const char* const no_text = "Failed to extract string from dumps output";
  if (!text) fail_with_python_error(no_text);
  if (!PyUnicode_Check(text.get())) fail(no_text);
  // The UTF-8 buffer lives inside the result object, so it is copied out
  // before the result reference goes, with room for the parser to read it in
  // place.
  const char* characters = PyUnicode_AsUTF8(text.get());
  if (!characters) fail_with_python_error(no_text);
  return new std::string(JsonWrapper::PaddedCopy(characters, std::strlen(characters)));
}

}  // namespace ZOLT
