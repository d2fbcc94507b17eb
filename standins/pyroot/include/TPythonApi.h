#ifndef TPYTHON_API_H
#define TPYTHON_API_H

#include <Python.h>

/// The table of C functions the ROOT extension module publishes as the capsule
/// attribute ROOT._tpython_api, so that libTPython can reach the module's proxy
/// machinery without linking against it (the numpy C-API pattern). Every call
/// expects the caller to hold the GIL.
extern "C" {

#define TPYTHON_API_CAPSULE_NAME "ROOT._tpython_api"
#define TPYTHON_API_ATTRIBUTE "_tpython_api"
#define TPYTHON_API_VERSION 2

struct TPythonApi {
  /// TPYTHON_API_VERSION of the module that filled the table.
  int version;
  /// 1 when the object is a proxy of the ROOT module (any bound class or a
  /// Python subclass of one), 0 otherwise; 0 for NULL. Never sets an error.
  int (*check)(PyObject* object);
  /// A new reference to a proxy of class_name at address (owning the object
  /// when python_owns is non-zero), or NULL with a Python error set.
  PyObject* (*from_void_ptr)(void* address, const char* class_name, int python_owns);
  /// The address of the C++ object a proxy holds; NULL for a null proxy or a
  /// non-proxy. Never sets an error.
  void* (*address_of)(PyObject* object);
  /// The C++ name of the bound class that the object a proxy holds really is
  /// (from its dynamic type, whatever Python code says); NULL for a null proxy,
  /// a non-proxy, or an object of no bound class. Never sets an error.
  const char* (*held_class_name)(PyObject* object);
};

}  // extern "C"

#endif
