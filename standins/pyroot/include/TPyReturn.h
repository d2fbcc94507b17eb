#ifndef TPYRETURN_H
#define TPYRETURN_H

#include <Python.h>

#include "Rtypes.h"

/// Holds one reference to a Python object and converts it to C++ values (as
/// PyROOT's TPyReturn). The caller must hold the GIL whenever a TPyReturn is
/// made, converted, copied or destroyed.
class TPyReturn {
 public:
  /// Holds None.
  TPyReturn();
  /// Takes over one reference to pyobject and releases it when destroyed; a
  /// NULL pyobject is held as None (any Python error stays set).
  TPyReturn(PyObject* pyobject);
  /// Shares the object (takes one more reference).
  TPyReturn(const TPyReturn& other);
  TPyReturn& operator=(const TPyReturn& other);
  virtual ~TPyReturn();

  /// The UTF-8 text of a str, valid while this TPyReturn lives.
  /// Throws std::invalid_argument when the object is not a str.
  operator const char*() const;
  /// Throws std::invalid_argument when the object is not an int that fits.
  operator long() const;
  operator int() const;
  /// Throws std::invalid_argument when the object is not a number.
  operator double() const;
  /// The address of the C++ object a proxy holds; nullptr for a null proxy,
  /// None or any object that is not a proxy of the ROOT module.
  operator void*() const;
  /// The held address as a T* (no type check: the caller knows the class).
  template <class T>
  operator T*() const {
    return static_cast<T*>(operator void*());
  }
  /// A new reference to the held object; nullptr when it is None (as PyROOT).
  operator PyObject*() const;

 private:
  PyObject* fPyObject;
};

#endif
