// The module's side of libTPython: the capsule of C functions libTPython calls,
// and the PyROOT helpers AddressOf and MakeNullPointer built on the same registry.

#include <cstdint>

#include "TPythonApi.h"
#include "proxy_registry.h"
#include "register.h"

namespace pyroot {

namespace {

// Answers libTPython's questions about proxies from the single ProxyRegistry instance. C++ callers
// arrive through the function table kApi, which register_tpython_api publishes as a capsule on the
// root module. Python callers use AddressOf and MakeNullPointer, which consult the same registry,
// so both sides agree on what a proxy is.
extern "C" int ApiCheck(PyObject* object) { return ProxyRegistry::Instance().IsProxy(object) ? 1 : 0; }

extern "C" void* ApiAddressOf(PyObject* object) { return ProxyRegistry::Instance().AddressOf(object); }

extern "C" const char* ApiHeldClassName(PyObject* object) {
  return ProxyRegistry::Instance().HeldClassName(object);
}

// C callers cannot catch C++ exceptions: every failure becomes a Python error.
extern "C" PyObject* ApiFromVoidPtr(void* address, const char* class_name, int python_owns) {
  try {
    // release() gives the new reference to the C caller; without it the temporary would drop the
    // reference on return.
    return ProxyRegistry::Instance().FromVoidPtr(address, class_name, python_owns != 0).release().ptr();
  } catch (py::error_already_set& error) {
    // Both pybind11 exception types derive from std::exception, so they are caught first; a
    // type_error thus stays a TypeError and does not become a RuntimeError.
    error.restore();
  } catch (const py::builtin_exception& error) {
    error.set_error();
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
  }
  return nullptr;
}

// The entries are matched by position, and FromVoidPtr comes second. The table has static storage
// because the capsule keeps only its address.
const TPythonApi kApi = {TPYTHON_API_VERSION, &ApiCheck, &ApiFromVoidPtr, &ApiAddressOf,
                         &ApiHeldClassName};

std::uintptr_t AddressOf(py::handle proxy) {
  ProxyRegistry& registry = ProxyRegistry::Instance();
  // With non-proxies rejected here, a result of 0 can only mean a proxy that holds a null pointer.
  if (!registry.IsProxy(proxy.ptr())) {
    throw py::type_error("AddressOf: not a ROOT object: " + std::string(py::str(proxy.get_type().attr("__name__"))));
  }
  return reinterpret_cast<std::uintptr_t>(registry.AddressOf(proxy.ptr()));
}

}  // namespace

void register_tpython_api(py::module_& root) {
  root.attr(TPYTHON_API_ATTRIBUTE) = py::capsule(&kApi, TPYTHON_API_CAPSULE_NAME);
  root.def("AddressOf", &AddressOf, py::arg("proxy"),
           "The address of the C++ object a proxy holds, as an int (0 for a null pointer). "
           "Raises TypeError for objects that are not ROOT proxies.");
  root.def(
      "MakeNullPointer", [](py::handle cls) { return ProxyRegistry::Instance().MakeNullPointer(cls); }, py::arg("cls"),
      "A proxy of cls holding a NULL address: a ROOT object of that class whose Class_Name() still answers, "
      "which is false in a boolean context, and whose other members raise ReferenceError.");
}

}  // namespace pyroot
