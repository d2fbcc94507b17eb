#ifndef PYROOT_SRC_BINDING_HELPERS_H
#define PYROOT_SRC_BINDING_HELPERS_H

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <vector>

#include "proxy_registry.h"

namespace pyroot {

namespace py = pybind11;

/// The C++ object behind a proxy argument. Throws ReferenceError for a null
/// proxy and TypeError when the argument is not a T.
template <class T>
T& Deref(py::handle argument) {
  ProxyRegistry& registry = ProxyRegistry::Instance();
  if (registry.IsProxy(argument.ptr()) && !registry.AddressOf(argument.ptr())) {
    PyErr_SetString(PyExc_ReferenceError, "attempt to access a null-pointer");
    throw py::error_already_set();
  }
  try {
    return argument.cast<T&>();
  } catch (const py::cast_error&) {
    throw py::type_error("expected " + std::string(py::str(py::type::handle_of<T>().attr("__qualname__"))) +
                         ", got " + std::string(py::str(argument.get_type().attr("__name__"))));
  }
}

/// A new copy of the record behind a proxy, or nullptr for None: setters copy
/// their argument, so that Python keeps owning what it passed.
template <class T>
T* CopyOrNull(py::handle argument) {
  if (argument.is_none()) return nullptr;
  return new T(Deref<T>(argument));
}

/// Copies of every record in an iterable, owned by the caller.
template <class T>
std::vector<std::unique_ptr<T>> CopyAll(py::iterable records) {
  std::vector<std::unique_ptr<T>> copies;
  for (py::handle record : records) copies.emplace_back(new T(Deref<T>(record)));
  return copies;
}

/// Hands owned copies over as the list of bare pointers an owning setter takes.
template <class List, class T>
List Release(std::vector<std::unique_ptr<T>> owned) {
  List bare;
  bare.reserve(owned.size());
  for (auto& item : owned) bare.push_back(item.release());
  return bare;
}

template <class T>
T* AsPointer(T* pointer) {
  return pointer;
}
template <class T>
T* AsPointer(T& value) {
  return &value;
}

/// A list of proxies of an owner's children, each keeping the owner's proxy
/// alive (the children live inside it).
template <class Container>
py::list ChildList(const Container& children, py::handle owner) {
  py::list list;
  for (const auto& child : children) {
    list.append(py::cast(AsPointer(child), py::return_value_policy::reference_internal, owner));
  }
  return list;
}

}  // namespace pyroot

#endif
