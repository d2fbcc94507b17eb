#ifndef CONVERTER_PYOBJECTWRAPPER_INL_HH
#define CONVERTER_PYOBJECTWRAPPER_INL_HH

#include "TPython.h"
#include "converter/PyCausedError.hh"
#include "converter/PyOwnedRef.hh"
#include "core/util/Exception.hh"

namespace ZOLT {

namespace pyobject_wrapper_detail {
/// The address of the object a ROOT proxy holds, null for a proxy of a null
/// record; the proxy's reference count ends where it started.
void* held_address(PyObject* proxy);

/// The Python module "ROOT", imported on the first call that succeeds and kept
/// for good (a borrowed reference); null with the import's error pending when
/// it fails, and the next call tries again.
PyObject* root_module();
}  // namespace pyobject_wrapper_detail

template <class T>
void PyObjectWrapper::unwrap_root_object_proxy(PyObject* py_cpp, T** cpp_out,
                                               std::string class_name) {
  // Both failures are reported at lazy_unwrap, the one public road here, which
  // passes over them as a mismatch unless Python's error is an interrupt.
  const char* location = "PyObjectWrapper::lazy_unwrap";
  PyOwnedRef name_object(PyObject_CallMethod(py_cpp, "Class_Name", nullptr));
  if (!name_object) throw_python_failure("Class_Name method could not be called on ObjectProxy", location);
  const char* name = nullptr;
  if (!PyArg_Parse(name_object.get(), "s", &name))
    throw_python_failure("Class_Name method did not return a string", location);
  // name lives inside name_object, which is released only after this test.
  const bool matches = class_name == name;
  name_object.reset();
  if (!matches) return;

  // A proxy of a null record would have us copy through a null address, and
  // Class_Name can be overridden in Python: the object must really be a T.
  void* address = pyobject_wrapper_detail::held_address(py_cpp);
  if (!address) return;
  const char* held_class = TPython::ObjectProxy_HeldClassName(py_cpp);
  if (!held_class || class_name != held_class) return;
  *cpp_out = new T(*static_cast<const T*>(address));
}

// Python's own error goes with each failure as its cause.
template <class T>
PyObject* PyObjectWrapper::wrap_root_object_proxy(T* cpp_in, std::string class_name) {
  const std::string location = "PyObjectWrapper::wrap_root_object_proxy<" + class_name + ">";
  if (!pyobject_wrapper_detail::root_module()) throw PyCausedError("Failed to import ROOT", location);

  PyObject* proxy = TPython::ObjectProxy_FromVoidPtr(cpp_in, class_name.c_str(), kTRUE);
  if (!proxy) throw_python_failure("Could not convert " + class_name + " to PyRoot", location);
  return proxy;
}

}  // namespace ZOLT

#endif
