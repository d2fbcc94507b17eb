#ifndef CONVERTER_PYOWNEDREF_HH
#define CONVERTER_PYOWNEDREF_HH

#include <Python.h>

#include <memory>

namespace ZOLT {

/// Gives one Python reference back; a null pointer is ignored.
struct PyDecRef {
  void operator()(PyObject* object) const { Py_XDECREF(object); }
};

/// Owns one new Python reference and releases it exactly once, on every path.
/// Needs the interpreter lock wherever it is destroyed.
using PyOwnedRef = std::unique_ptr<PyObject, PyDecRef>;

}  // namespace ZOLT

#endif
