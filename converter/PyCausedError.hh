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
///
/// One rule holds wherever the modules call Python: KeyboardInterrupt and
/// SystemExit (and their subclasses) are the user stopping the program, and
/// reach the caller as themselves; every other Python error, whatever its
/// class, is a failure reported with the module's own message and becomes its
/// __cause__.
class PyCausedError : public Exception {
 public:
  /// Takes the pending Python error, if any, as the cause and clears the
  /// indicator.
  PyCausedError(std::string message, std::string location);
  /// The cause of `dropped` under a message of its own: a failure that was
  /// passed over where it happened (a probe counted as a mismatch) and is
  /// reported by the caller that finally fails.
  PyCausedError(std::string message, std::string location, const PyCausedError& dropped);
  PyCausedError(const PyCausedError& other);
  PyCausedError& operator=(const PyCausedError& other) = delete;
  ~PyCausedError() noexcept override;

  /// True when the cause is KeyboardInterrupt or SystemExit.
  bool is_interrupt() const;

  /// Sets the Python error that reports this failure: an interrupt is raised
  /// again as itself; any other cause becomes the __cause__ of a new `type`
  /// error whose text is what().
  void raise_in_python(PyObject* type) const;

 private:
  PyObject* _cause;  // an owned reference to the normalised exception, with its traceback; or null
};

/// Sets the Python error of type `type` that reports `failure` at the Python
/// boundary: through raise_in_python for a PyCausedError, else with what().
void set_python_error(PyObject* type, const std::exception& failure);

/// Throws the failure of a Python call: PyCausedError with the pending error as
/// its cause, or a plain Exception (level 0) when the call left none.
[[noreturn]] void throw_python_failure(const std::string& message, const std::string& location);

}  // namespace ZOLT

#endif
