#ifndef TPYTHON_H
#define TPYTHON_H

#include <Python.h>

#include "Rtypes.h"

/// The C++ side of the Python bindings (as PyROOT's TPython): tells proxies of
/// the ROOT module apart from other Python objects and wraps C++ objects in
/// proxies. The caller must hold the GIL. One interpreter per process.
class TPython {
 public:
  /// True when pyobject is a proxy of the ROOT module (an instance of a bound
  /// class, a Python subclass of one, or a null proxy). False for NULL and for
  /// everything else; false without importing ROOT when ROOT was never imported
  /// (then no proxy can exist). Never throws, never leaves a Python error set.
  static Bool_t ObjectProxy_Check(PyObject* pyobject);

  /// A new reference to a proxy of classname (e.g. "ZOLT::ImageData") holding
  /// addr. With python_owns the proxy deletes the object when it is collected;
  /// otherwise it only refers to it. A null addr gives a null proxy of the
  /// class (see ROOT.MakeNullPointer), or None for classes that have none.
  /// Imports ROOT if needed. Returns NULL with a Python error set when ROOT
  /// cannot be imported or classname is not bound.
  static PyObject* ObjectProxy_FromVoidPtr(void* addr, const char* classname, Bool_t python_owns = kFALSE);
};

#endif
