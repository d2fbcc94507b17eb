#include "converter/converters/PyDictStringConverter.hh"

#include "converter/PyOwnedRef.hh"
#include "core/util/Exception.hh"

namespace ZOLT {

namespace {

[[noreturn]] void fail(const char* message) {
  throw Exception(Exception::recoverable, message, "PyDictStringConverter::_convert");
}

// json.dumps as a new reference. The module reference goes back at once,
// whether or not the attribute is there; importing on every call is cheap
// because Python hands out the already loaded module.
PyOwnedRef get_dumps_function() {
  PyOwnedRef dumps;
  {
    PyOwnedRef json_module(PyImport_ImportModule("json"));
    if (!json_module) fail("Failed to import json");
    dumps.reset(PyObject_GetAttrString(json_module.get(), "dumps"));
  }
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
  // The UTF-8 buffer lives inside the result object, so it is copied out
  // before the result reference goes.
  const char* characters = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
  if (!characters) fail("Failed to extract string from dumps output");
  return new std::string(characters);
}

}  // namespace ZOLT
