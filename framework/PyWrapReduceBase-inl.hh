#ifndef FRAMEWORK_PYWRAPREDUCEBASE_INL_HH
#define FRAMEWORK_PYWRAPREDUCEBASE_INL_HH

#include <cstddef>
#include <exception>
#include <new>

#include "converter/FreedMemory.hh"
#include "converter/PyCausedError.hh"

namespace ZOLT {

namespace pywrap_detail {

// METH_VARARGS | METH_KEYWORDS functions are stored as PyCFunction; the
// detour through void(*)(void) is the documented way to silence the cast warning.
template <typename F>
PyCFunction as_py_cfunction(F function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(function));
}

const char kNotInitialised[] = "self was not initialised properly";
const char kUnknownError[] = "Caught an unknown error during birth";

}  // namespace pywrap_detail

template <class T>
std::string PyWrapReduceBase<T>::_class_name;
template <class T>
std::string PyWrapReduceBase<T>::_module_name;
template <class T>
std::string PyWrapReduceBase<T>::_path_name;

template <class T>
std::string PyWrapReduceBase<T>::_class_docstring =
    std::string("Class for processing the ZOLT data.\n\n") + "  def __init__(self)\n" +
    "    Initialise the class\n";
template <class T>
std::string PyWrapReduceBase<T>::_birth_docstring =
    std::string("Initialise the reducer based on datacards\n\n") +
    " - datacards: string representation of the control variables\n";
template <class T>
std::string PyWrapReduceBase<T>::_death_docstring =
    std::string("Deinitialise the reducer ready for the next run\n");
template <class T>
std::string PyWrapReduceBase<T>::_process_docstring =
    std::string("Process the data\n\n") +
    " - data: a ZOLT::Data event, either in json, string or ZOLT\n" + " native representation.\n" +
    "Returns a ZOLT object, typically of ZOLT::ImageData type.\n";

// The documentation pointers start null and are pointed at the docstrings by
// point_docstrings(): the order in which the static strings of a template are
// constructed at library load is unspecified, so their buffers cannot be taken
// in these constant initialisers.
template <class T>
PyMethodDef PyWrapReduceBase<T>::_methods[] = {
    {"birth", pywrap_detail::as_py_cfunction(&PyWrapReduceBase<T>::birth),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"death", pywrap_detail::as_py_cfunction(&PyWrapReduceBase<T>::death),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"process", pywrap_detail::as_py_cfunction(&PyWrapReduceBase<T>::process),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr}  // sentinel
};

template <class T>
PyMethodDef PyWrapReduceBase<T>::_module_methods[] = {
    {nullptr, nullptr, 0, nullptr}  // sentinel
};

template <class T>
PyMemberDef PyWrapReduceBase<T>::_members[] = {
    {"can_convert", T_OBJECT_EX, offsetof(PyWrappedReduce, can_convert), 0,
     "Returns true if the module can do conversions, else false (or non-existent)"},
    {nullptr, 0, 0, 0, nullptr}  // sentinel
};

template <class T>
PyTypeObject PyWrapReduceBase<T>::_class_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)             // reference count 1, no type yet
    nullptr,                                      // tp_name: _path_name, set at module init
    sizeof(PyWrappedReduce),                      // tp_basicsize
    0,                                            // tp_itemsize
    reinterpret_cast<destructor>(&_dealloc),      // tp_dealloc
    0,                                            // tp_vectorcall_offset
    nullptr,                                      // tp_getattr
    nullptr,                                      // tp_setattr
    nullptr,                                      // tp_as_async
    nullptr,                                      // tp_repr
    nullptr,                                      // tp_as_number
    nullptr,                                      // tp_as_sequence
    nullptr,                                      // tp_as_mapping
    nullptr,                                      // tp_hash
    nullptr,                                      // tp_call
    nullptr,                                      // tp_str
    nullptr,                                      // tp_getattro
    nullptr,                                      // tp_setattro
    nullptr,                                      // tp_as_buffer
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,     // tp_flags
    nullptr,                                      // tp_doc: _class_docstring, set at module init
    nullptr,                                      // tp_traverse
    nullptr,                                      // tp_clear
    nullptr,                                      // tp_richcompare
    0,                                            // tp_weaklistoffset
    nullptr,                                      // tp_iter
    nullptr,                                      // tp_iternext
    _methods,                                     // tp_methods
    _members,                                     // tp_members
    nullptr,                                      // tp_getset
    nullptr,                                      // tp_base
    nullptr,                                      // tp_dict
    nullptr,                                      // tp_descr_get
    nullptr,                                      // tp_descr_set
    0,                                            // tp_dictoffset
    reinterpret_cast<initproc>(&_init),           // tp_init
    nullptr,                                      // tp_alloc: inherited
    &_new,                                        // tp_new
    nullptr,                                      // tp_free: inherited
    nullptr,                                      // tp_is_gc
    nullptr,                                      // tp_bases
    nullptr,                                      // tp_mro
    nullptr,                                      // tp_cache
    nullptr,                                      // tp_subclasses
    nullptr,                                      // tp_weaklist
    nullptr,                                      // tp_del
    0,                                            // tp_version_tag
    nullptr,                                      // tp_finalize
    nullptr,                                      // tp_vectorcall
};

template <class T>
PyModuleDef PyWrapReduceBase<T>::_module_def = {
    PyModuleDef_HEAD_INIT,
    nullptr,  // m_name: _module_name, set at module init
    "Please import the class directly from the ZOLT module.",
    -1,       // m_size: the module keeps its state in these statics
    _module_methods,
    nullptr,  // m_slots
    nullptr,  // m_traverse
    nullptr,  // m_clear
    nullptr,  // m_free
};

template <class T>
PyObject* PyWrapReduceBase<T>::_module = nullptr;

template <class T>
void PyWrapReduceBase<T>::point_docstrings() {
  _methods[0].ml_doc = _birth_docstring.c_str();
  _methods[1].ml_doc = _death_docstring.c_str();
  _methods[2].ml_doc = _process_docstring.c_str();
  _class_type.tp_doc = _class_docstring.c_str();
}

template <class T>
int PyWrapReduceBase<T>::PyWrapReduceBaseModInit(std::string class_name,
                                                 std::string class_docstring,
                                                 std::string birth_docstring,
                                                 std::string death_docstring,
                                                 std::string process_docstring) {
  if (!class_docstring.empty()) _class_docstring = class_docstring;
  if (!birth_docstring.empty()) _birth_docstring = birth_docstring;
  if (!death_docstring.empty()) _death_docstring = death_docstring;
  if (!process_docstring.empty()) _process_docstring = process_docstring;
  point_docstrings();

  _class_name = class_name;
  _module_name = "_" + class_name;
  _path_name = "_" + class_name + "." + class_name;
  _class_type.tp_name = _path_name.c_str();

  const int ready = PyType_Ready(&_class_type);
  if (ready < 0) return ready;

  _module_def.m_name = _module_name.c_str();
  PyObject* module = PyModule_Create(&_module_def);
  if (!module) return 0;
  Py_XDECREF(_module);
  _module = module;

  Py_INCREF(&_class_type);
  // PyModule_AddObject steals the reference only when it succeeds.
  const int added = PyModule_AddObject(module, _class_name.c_str(),
                                       reinterpret_cast<PyObject*>(&_class_type));
  if (added < 0) Py_DECREF(&_class_type);
  return added;
}

template <class T>
PyObject* PyWrapReduceBase<T>::take_module() {
  PyObject* module = _module;
  _module = nullptr;
  if (PyErr_Occurred()) {
    Py_XDECREF(module);
    return nullptr;
  }
  return module;
}

template <class T>
PyObject* PyWrapReduceBase<T>::_new(PyTypeObject* type, PyObject* /*args*/, PyObject* /*kwds*/) {
  PyWrappedReduce* self = reinterpret_cast<PyWrappedReduce*>(type->tp_alloc(type, 0));
  if (!self) return nullptr;
  self->reducer = nullptr;
  return reinterpret_cast<PyObject*>(self);
}

// A second __init__ on a live instance keeps its reducer and its can_convert.
template <class T>
int PyWrapReduceBase<T>::_init(PyWrappedReduce* self, PyObject* /*args*/, PyObject* /*kwds*/) {
  if (!self->reducer) {
    try {
      self->reducer = new T();
    } catch (std::bad_alloc&) {
      PyErr_NoMemory();
      return -1;
    } catch (std::exception& exc) {
      PyErr_SetString(PyExc_SystemError, exc.what());
      return -1;
    } catch (...) {
      PyErr_SetString(PyExc_SystemError, "Caught an unknown error while creating the reducer");
      return -1;
    }
  }
  if (!self->can_convert) {
    Py_INCREF(Py_True);
    self->can_convert = Py_True;
  }
  return 0;
}

template <class T>
void PyWrapReduceBase<T>::_dealloc(PyWrappedReduce* self) {
  delete self->reducer;
  self->reducer = nullptr;
  Py_XDECREF(self->can_convert);
  Py_TYPE(self)->tp_free(reinterpret_cast<PyObject*>(self));
}

template <class T>
T* PyWrapReduceBase<T>::reducer_of(PyObject* self) {
  T* reducer = reinterpret_cast<PyWrappedReduce*>(self)->reducer;
  if (!reducer) PyErr_SetString(PyExc_ValueError, pywrap_detail::kNotInitialised);
  return reducer;
}

template <class T>
PyObject* PyWrapReduceBase<T>::birth(PyObject* self, PyObject* args, PyObject* kwds) {
  T* reducer = reducer_of(self);
  if (!reducer) return nullptr;
  static char* kwlist[] = {const_cast<char*>("datacards"), nullptr};
  const char* datacards = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "s|", kwlist, &datacards)) return nullptr;
  try {
    reducer->birth(std::string(datacards));
  } catch (std::exception& exc) {
    PyErr_SetString(PyExc_ValueError, exc.what());
    return nullptr;
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, pywrap_detail::kUnknownError);
    return nullptr;
  }
  Py_RETURN_NONE;
}

template <class T>
PyObject* PyWrapReduceBase<T>::death(PyObject* self, PyObject* /*args*/, PyObject* /*kwds*/) {
  T* reducer = reducer_of(self);
  if (!reducer) return nullptr;
  // The end of a run: memory kept for a stream of large spills goes back.
  const freed_memory::CallScope memory_scope(freed_memory::CallScope::kEndOfRun);
  try {
    reducer->death();
  } catch (std::exception& exc) {
    PyErr_SetString(PyExc_ValueError, exc.what());
    return nullptr;
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, pywrap_detail::kUnknownError);
    return nullptr;
  }
  Py_RETURN_NONE;
}

// process_pyobj reports its own failures as RuntimeError; what still leaves it
// as a C++ exception (a failure to wrap the result, or something not derived
// from std::exception) is turned into a RuntimeError here, so that nothing
// thrown ever reaches the interpreter.
template <class T>
PyObject* PyWrapReduceBase<T>::process(PyObject* self, PyObject* args, PyObject* kwds) {
  T* reducer = reducer_of(self);
  if (!reducer) return nullptr;
  static char* kwlist[] = {const_cast<char*>("data"), nullptr};
  PyObject* data = nullptr;  // borrowed
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|", kwlist, &data)) return nullptr;
  try {
    return reducer->process_pyobj(data);
  } catch (std::exception& exc) {
    set_python_error(PyExc_RuntimeError, exc);
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "Caught an unknown error during process");
  }
  return nullptr;
}

}  // namespace ZOLT

#endif
