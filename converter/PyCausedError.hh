#ifndef CONVERTER_PYCAUSEDERROR_HH
#define CONVERTER_PYCAUSEDERROR_HH

#include <Python.h>

#include <exception>
#include <string>

#include "core/util/Exception.hh"

namespace ZOLT {

/// An Exception caused by a failed Python call: it takes over the Python error
/// that the call left pending, so that the Python boundary can report both,
/// the module's own message and the error that caused it. Everything that
/// holds one must hold the interpreter lock (copies and destruction too).
class PyCausedError : public Exception {
 public:
  /// Takes the pending Python error as the cause and clears the indicator. A
  /// PyCausedError is only made while an error is pending.
  PyCausedError(std::string message, std::string location);
  PyCausedError(const PyCausedError& other);
  PyCausedError& operator=(const PyCausedError& other) = delete;
  ~PyCausedError() noexcept override;

  /// True when the cause is an interrupt rather than a failure: KeyboardInterrupt,
  /// SystemExit, or anything else not derived from Python's Exception.
  bool is_interrupt() const;

  /// Sets the Python error that reports this failure: an interrupt is raised
  /// again as itself; any other cause becomes the __cause__ of a new `type`
  /// error whose text is what().
  void raise_in_python(PyObject* type) const;

 private:
  PyObject* _cause;  // an owned reference to the normalised exception, with its traceback
};

/// Sets the Python error of type `type` that reports `failure` at the Python
/// boundary: through raise_in_python for a PyCausedError, else with what().
void set_python_error(PyObject* type, const std::exception& failure);

/// For the places that drop a failed Python call's error: when the pending
/// error is an interrupt, throws it as PyCausedError(message, location), so that
/// it reaches the caller as itself; any other pending error is cleared.
void clear_python_error_unless_interrupt(const char* message, const char* location);

}  // namespace ZOLT

#endif
