#ifndef CONVERTER_PYOBJECTWRAPPER_HH
#define CONVERTER_PYOBJECTWRAPPER_HH

#include <Python.h>

#include <string>

#include "core/records/Data.hh"
#include "core/records/ImageData.hh"
#include "core/records/JobFooterData.hh"
#include "core/records/JobHeaderData.hh"
#include "core/records/RunFooterData.hh"
#include "core/records/RunHeaderData.hh"
#include "json/value.h"

namespace ZOLT {

/// Free-standing operations between Python objects and framework records.
/// Every operation needs the interpreter lock and keeps no state of its own
/// (apart from the ROOT module that wrap_root_object_proxy imports once).
/// Inputs are borrowed: their reference counts are the same afterwards.
/// Nothing here throws while leaving a Python error set: a failed Python call
/// is thrown as PyCausedError, which carries Python's error to the Python
/// boundary as the __cause__ of the failure (KeyboardInterrupt and SystemExit
/// reach the caller as themselves, see PyCausedError).
class PyObjectWrapper {
 public:
  /// A new Data, owned by the caller, converted from py_cpp in whichever
  /// representation it holds (dict, JSON text, "JsonCpp" capsule, proxy of a
  /// Data). Throws what lazy_unwrap and the converters throw, and Exception
  /// (level 0, "Failed to do the lazy conversion", "PyObjectWrapper::unwrap_pyobject")
  /// when nothing was unwrapped (a proxy of an unlisted class, or of a null
  /// record). The unwrapped intermediate is released on every path.
  static Data* unwrap_pyobject(PyObject* py_cpp);

  /// Recognises the representation of py_cpp and fills at most one slot with
  /// a new, unconverted object owned by the caller: a new reference to a
  /// plain-dict copy (py_dict), the text of a str (UTF-8) or bytes up to its
  /// first NUL (json_text), a copy of a "JsonCpp" capsule's value
  /// (json_value), or a copy of the record a ROOT proxy holds when its
  /// Class_Name is one of "ZOLT::Data", "ZOLT::JobHeaderData",
  /// "ZOLT::JobFooterData", "ZOLT::RunHeaderData", "ZOLT::RunFooterData",
  /// "ZOLT::ImageData" (probed in that order) and the object it holds really
  /// is of that class. A proxy of another class, of a null address, whose
  /// Class_Name cannot be read or names another class than the object's own,
  /// fills nothing and is no failure; nor is a dict that cannot be copied
  /// (unless Python's error is KeyboardInterrupt or SystemExit, which is thrown
  /// as PyCausedError).
  /// Throws Exception (level 0, "PyObjectWrapper::lazy_unwrap"):
  /// "return values not initialised to NULL" (a slot, or a slot pointer, not
  /// null on entry; checked first), "py_cpp was NULL", "Could not parse
  /// JsonCpp capsule to Json::Value", "Could not parse PyObject as a valid
  /// data type" (none of the kinds, or a str that cannot be encoded as UTF-8).
  static void lazy_unwrap(PyObject* py_cpp, PyObject** py_dict, std::string** json_text,
                          Json::Value** json_value, Data** data, JobHeaderData** jh,
                          JobFooterData** jf, RunHeaderData** rh, RunFooterData** rf,
                          ImageData** image);

  /// Sets *cpp_out to a new copy of the record the proxy py_cpp holds when its
  /// Class_Name() equals class_name and the object it holds really is of that
  /// class (its dynamic type, as the binding knows it); otherwise, or when the
  /// proxy holds a null address, leaves *cpp_out untouched. Throws Exception (level 0,
  /// "PyObjectWrapper::lazy_unwrap") with "Class_Name method could not be
  /// called on ObjectProxy" or "Class_Name method did not return a string"; a
  /// PyCausedError when the Python call left an error.
  template <class T>
  static void unwrap_root_object_proxy(PyObject* py_cpp, T** cpp_out, std::string class_name);

  /// A new ROOT proxy of class class_name that owns cpp_in from now on (it
  /// deletes it when Python collects it). On failure cpp_in stays the
  /// caller's. Throws PyCausedError (level 0, "PyObjectWrapper::wrap_root_object_proxy<"
  /// + class_name + ">"), with Python's error as the cause, for "Failed to
  /// import ROOT" (tried again by every call until an import succeeds; the
  /// module is then kept for good) and "Could not convert " + class_name +
  /// " to PyRoot".
  template <class T>
  static PyObject* wrap_root_object_proxy(T* cpp_in, std::string class_name);
};

}  // namespace ZOLT

#include "converter/PyObjectWrapper-inl.hh"

#endif
