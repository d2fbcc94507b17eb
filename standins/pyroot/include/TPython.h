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

  /// The full C++ name ("ZOLT::Data") of the class of the object a proxy
  /// holds, as the binding knows it from the object's dynamic type: unlike the
  /// proxy's Class_Name(), no Python override or subclass changes it. NULL for
  /// a null proxy, for anything that is not a proxy and for an object of a
  /// class the module does not bind. Never imports ROOT, never leaves an error.
  static const char* ObjectProxy_HeldClassName(PyObject* pyobject);

  /// A new reference to a proxy of classname (e.g. "ZOLT::ImageData") holding
  /// addr. With python_owns the proxy deletes the object when it is collected;
  /// otherwise it only refers to it. A null addr gives a null proxy of the
  /// class (see ROOT.MakeNullPointer), or None for classes that have none.
  /// Imports ROOT if needed. Returns NULL with a Python error set when ROOT
  /// cannot be imported or classname is not bound.
  static PyObject* ObjectProxy_FromVoidPtr(void* addr, const char* classname, Bool_t python_owns = kFALSE);
};

#endif
