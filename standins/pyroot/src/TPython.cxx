/*
 * Forwards each call to the ROOT module's function table. The two queries use it only if ROOT is
 * already imported and otherwise answer false or NULL, whereas making a proxy imports ROOT when
 * needed.
 */
#include "TPython.h"

#include "TPythonApiLookup.h"

Bool_t TPython::ObjectProxy_Check(PyObject* pyobject) {
  if (!pyobject) return kFALSE;
  const TPythonApi* api = TPythonApiLookup::Loaded();
  return api && api->check(pyobject) ? kTRUE : kFALSE;
}

const char* TPython::ObjectProxy_HeldClassName(PyObject* pyobject) {
  if (!pyobject) return nullptr;
  const TPythonApi* api = TPythonApiLookup::Loaded();
  return api ? api->held_class_name(pyobject) : nullptr;
}

PyObject* TPython::ObjectProxy_FromVoidPtr(void* addr, const char* classname, Bool_t python_owns) {
  const TPythonApi* api = TPythonApiLookup::Imported();
  // Imported() has already set the Python error.
  if (!api) return nullptr;
  if (!classname) {
    PyErr_SetString(PyExc_TypeError, "TPython::ObjectProxy_FromVoidPtr: no class name given");
    return nullptr;
  }
  return api->from_void_ptr(addr, classname, python_owns ? 1 : 0);
}
