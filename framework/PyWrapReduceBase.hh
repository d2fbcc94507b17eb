#ifndef FRAMEWORK_PYWRAPREDUCEBASE_HH
#define FRAMEWORK_PYWRAPREDUCEBASE_HH

#include <Python.h>
#include <structmember.h>

#include <string>

namespace ZOLT {

/// Exposes a reducer class T to Python as a class of its own extension module
/// "_" + T's name. Every Python instance owns one T, created by __init__ and
/// deleted with the instance. All members are static: one set per T.
///
/// T needs a default constructor, a virtual destructor, birth(const
/// std::string&), death(), and process_pyobj(PyObject*) returning a new
/// reference or null with a Python error set.
template <class T>
class PyWrapReduceBase {
 public:
  /// The memory layout of one Python instance.
  struct PyWrappedReduce {
    PyObject_HEAD
    T* reducer;             // owned; null until __init__ runs
    PyObject* can_convert;  // strong reference; null until __init__ runs
  };

  /// Sets the names and docstrings (an empty docstring keeps the default),
  /// readies the class type and creates the module holding it. Returns a
  /// negative value when the type cannot be readied, 0 when the module cannot
  /// be created, else the result of adding the class to the module (0 on
  /// success, -1 on failure); every failure leaves a Python error set.
  static int PyWrapReduceBaseModInit(std::string class_name, std::string class_docstring,
                                     std::string birth_docstring, std::string death_docstring,
                                     std::string process_docstring);

  /// Hands the module made by PyWrapReduceBaseModInit to the interpreter's
  /// import: a new reference, or null when initialisation left an error set.
  static PyObject* take_module();

  static PyObject* _new(PyTypeObject* type, PyObject* args, PyObject* kwds);
  static int _init(PyWrappedReduce* self, PyObject* args, PyObject* kwds);
  static void _dealloc(PyWrappedReduce* self);

  /// birth(datacards): None, or ValueError with the reducer's error text.
  static PyObject* birth(PyObject* self, PyObject* args, PyObject* kwds);
  /// death(): None, or ValueError with the reducer's error text.
  static PyObject* death(PyObject* self, PyObject* args, PyObject* kwds);
  /// process(data): a ROOT proxy of a copy of the output record, or
  /// RuntimeError with the error text.
  static PyObject* process(PyObject* self, PyObject* args, PyObject* kwds);

  static std::string _class_name;
  static std::string _module_name;
  static std::string _path_name;
  static std::string _class_docstring;
  static std::string _birth_docstring;
  static std::string _death_docstring;
  static std::string _process_docstring;
  static PyMethodDef _methods[];
  static PyMethodDef _module_methods[];
  static PyMemberDef _members[];
  static PyTypeObject _class_type;

 private:
  static T* reducer_of(PyObject* self);
  static void point_docstrings();
  static PyModuleDef _module_def;
  static PyObject* _module;
};

}  // namespace ZOLT

#include "framework/PyWrapReduceBase-inl.hh"

#endif
