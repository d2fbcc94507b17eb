#include "TPythonApiLookup.h"

namespace {

// The table lives in the ROOT extension module, which CPython never unloads;
// it is looked up once per interpreter because the type objects behind it die
// with the interpreter that created them. The GIL serialises access.
const TPythonApi* gCachedApi = nullptr;
PyInterpreterState* gCachedFor = nullptr;

const TPythonApi* Cached() {
  if (gCachedApi && gCachedFor == PyInterpreterState_Get()) return gCachedApi;
  return nullptr;
}

// Reads the capsule off the module; nullptr with a Python error set on failure.
const TPythonApi* ApiOfModule(PyObject* module) {
  PyObject* capsule = PyObject_GetAttrString(module, TPYTHON_API_ATTRIBUTE);
  if (!capsule) return nullptr;
  void* pointer = PyCapsule_GetPointer(capsule, TPYTHON_API_CAPSULE_NAME);
  Py_DECREF(capsule);
  if (!pointer) return nullptr;
  const TPythonApi* api = static_cast<const TPythonApi*>(pointer);
  if (api->version != TPYTHON_API_VERSION) {
    PyErr_Format(PyExc_ImportError, "ROOT publishes TPython API version %d, libTPython expects %d",
                 api->version, TPYTHON_API_VERSION);
    return nullptr;
  }
  gCachedApi = api;
  gCachedFor = PyInterpreterState_Get();
  return api;
}

}  // namespace

namespace TPythonApiLookup {

const TPythonApi* Loaded() {
  if (const TPythonApi* api = Cached()) return api;
  // Slow path until ROOT is imported: keep whatever error the caller had pending
  // and swallow our own, since a failed lookup just means "no proxy".
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  const TPythonApi* api = nullptr;
  if (PyObject* name = PyUnicode_FromString("ROOT")) {
    if (PyObject* module = PyImport_GetModule(name)) {
      api = ApiOfModule(module);
      Py_DECREF(module);
    }
    Py_DECREF(name);
  }
  PyErr_Clear();
  PyErr_Restore(type, value, traceback);
  return api;
}

const TPythonApi* Imported() {
  if (const TPythonApi* api = Cached()) return api;
  PyObject* module = PyImport_ImportModule("ROOT");
  if (!module) return nullptr;
  const TPythonApi* api = ApiOfModule(module);
  Py_DECREF(module);
  return api;
}

}  // namespace TPythonApiLookup
