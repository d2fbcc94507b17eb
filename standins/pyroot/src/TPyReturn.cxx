/*
 * Keeps one counted Python reference that is never NULL, None taking the place of a missing
 * object, so copies and the destructor need no null checks. Text and number conversions use the
 * CPython API and turn its pending error into std::invalid_argument. The address conversion asks
 * the ROOT module's function table instead and yields nullptr without one.
 */
#include "TPyReturn.h"

#include <climits>
#include <stdexcept>
#include <string>

#include "TPythonApiLookup.h"

namespace {

// Turns the pending Python error of a failed conversion into a C++ exception,
// so that no error is left set behind the caller's back.
[[noreturn]] void ThrowConversionError(const char* target) {
  std::string message = std::string("TPyReturn: cannot convert to ") + target;
  PyObject *type, *value, *traceback;
  // Fetching clears the error indicator and hands over three references, so PyObject_Str runs with
  // no error pending.
  PyErr_Fetch(&type, &value, &traceback);
  if (value) {
    if (PyObject* text = PyObject_Str(value)) {
      if (const char* utf8 = PyUnicode_AsUTF8(text)) message += std::string(": ") + utf8;
      Py_DECREF(text);
    }
  }
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
  // PyObject_Str or PyUnicode_AsUTF8 may have failed and set a new error.
  PyErr_Clear();
  throw std::invalid_argument(message);
}

}  // namespace

TPyReturn::TPyReturn() : fPyObject(Py_None) { Py_INCREF(Py_None); }

TPyReturn::TPyReturn(PyObject* pyobject) : fPyObject(pyobject) {
  if (!fPyObject) {
    fPyObject = Py_None;
    Py_INCREF(Py_None);
  }
}

TPyReturn::TPyReturn(const TPyReturn& other) : fPyObject(other.fPyObject) { Py_INCREF(fPyObject); }

TPyReturn& TPyReturn::operator=(const TPyReturn& other) {
  // Take the new reference before dropping the old one: self-assignment safe.
  Py_INCREF(other.fPyObject);
  PyObject* old = fPyObject;
  fPyObject = other.fPyObject;
  // Dropping the old object can run Python code, so fPyObject must already hold the new one.
  Py_DECREF(old);
  return *this;
}

TPyReturn::~TPyReturn() { Py_DECREF(fPyObject); }

TPyReturn::operator const char*() const {
  if (!PyUnicode_Check(fPyObject)) {
    PyErr_SetString(PyExc_TypeError, "not a str");
    ThrowConversionError("const char*");
  }
  const char* text = PyUnicode_AsUTF8(fPyObject);  // cached in the str object we hold
  if (!text) ThrowConversionError("const char*");
  return text;
}

TPyReturn::operator long() const {
  long value = PyLong_AsLong(fPyObject);
  // -1 is also a valid result: a Python -1 sets no error and is returned.
  if (value == -1 && PyErr_Occurred()) ThrowConversionError("long");
  return value;
}

TPyReturn::operator int() const {
  long value = operator long();
  // Where long has 64 bits, 2147483648 passes the long conversion and is rejected here.
  if (value < INT_MIN || value > INT_MAX) {
    PyErr_SetString(PyExc_OverflowError, "out of the int range");
    ThrowConversionError("int");
  }
  return static_cast<int>(value);
}

TPyReturn::operator double() const {
  double value = PyFloat_AsDouble(fPyObject);
  if (value == -1.0 && PyErr_Occurred()) ThrowConversionError("double");
  return value;
}

TPyReturn::operator void*() const {
  if (fPyObject == Py_None) return nullptr;
  const TPythonApi* api = TPythonApiLookup::Loaded();
  return api ? api->address_of(fPyObject) : nullptr;
}

TPyReturn::operator PyObject*() const {
  if (fPyObject == Py_None) return nullptr;
  Py_INCREF(fPyObject);
  return fPyObject;
}
