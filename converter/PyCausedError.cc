/*
 * Carries a Python error through C++ code as part of an exception and sets it again at the Python
 * boundary. Construction takes the pending error out of the interpreter, copies share it by
 * reference count, and raise_in_python puts it back, either as itself or as the cause of a new
 * error. The interpreter lock must be held throughout, since each step touches Python state or
 * counts.
 */
#include "converter/PyCausedError.hh"

#include <utility>

namespace ZOLT {

namespace {

// The pending error as one normalised exception object that carries its
// traceback; the indicator is cleared. Null when no error is pending.
PyObject* take_pending_error() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (!type) return nullptr;
  // A fetched error may still be a class with a bare value; after this, value is an exception
  // instance that can hold a traceback and serve as a cause.
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback && value) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  // The reference from the fetch passes to the caller, who must release it.
  return value;
}

bool is_interrupt_error(PyObject* error) {
  return error && (PyErr_GivenExceptionMatches(error, PyExc_KeyboardInterrupt) ||
                   PyErr_GivenExceptionMatches(error, PyExc_SystemExit));
}

}  // namespace

PyCausedError::PyCausedError(std::string message, std::string location)
    : Exception(recoverable, std::move(message), std::move(location)),
      _cause(take_pending_error()) {}

PyCausedError::PyCausedError(std::string message, std::string location, const PyCausedError& dropped)
    : Exception(recoverable, std::move(message), std::move(location)), _cause(dropped._cause) {
  // Each object owns one reference, which its destructor gives up, so sharing the cause needs
  // another.
  Py_XINCREF(_cause);
}

PyCausedError::PyCausedError(const PyCausedError& other) : Exception(other), _cause(other._cause) {
  Py_XINCREF(_cause);
}

PyCausedError::~PyCausedError() noexcept { Py_XDECREF(_cause); }

bool PyCausedError::is_interrupt() const { return is_interrupt_error(_cause); }

void PyCausedError::raise_in_python(PyObject* type) const {
  if (is_interrupt()) {
    PyObject* traceback = PyException_GetTraceback(_cause);  // new reference or null
    // PyErr_Restore steals all three references; the extra ones leave _cause owned here, so the
    // same failure can be raised again.
    Py_INCREF(Py_TYPE(_cause));
    Py_INCREF(_cause);
    PyErr_Restore(reinterpret_cast<PyObject*>(Py_TYPE(_cause)), _cause, traceback);
    return;
  }
  PyErr_SetString(type, what());
  if (!_cause) return;
  // PyErr_SetString gives no access to the exception it makes, so the error is taken back as an
  // object, linked to its cause and then restored.
  PyObject* raised = take_pending_error();
  if (!raised) return;
  Py_INCREF(_cause);
  PyException_SetContext(raised, _cause);  // steals the reference
  Py_INCREF(_cause);
  PyException_SetCause(raised, _cause);    // steals the reference; suppresses the context
  Py_INCREF(Py_TYPE(raised));
  PyErr_Restore(reinterpret_cast<PyObject*>(Py_TYPE(raised)), raised, nullptr);
}

void set_python_error(PyObject* type, const std::exception& failure) {
  if (const auto* caused = dynamic_cast<const PyCausedError*>(&failure)) {
    caused->raise_in_python(type);
    return;
  }
  PyErr_SetString(type, failure.what());
}

void throw_python_failure(const std::string& message, const std::string& location) {
  // Checked first because the constructor accepts having no pending error and would leave a null
  // cause.
  if (PyErr_Occurred()) throw PyCausedError(message, location);
  throw Exception(Exception::recoverable, message, location);
}

}  // namespace ZOLT
