#ifndef PYROOT_SRC_PROXY_REGISTRY_H
#define PYROOT_SRC_PROXY_REGISTRY_H

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pyroot {

namespace py = pybind11;

/// Knows every class the ROOT module binds, so that proxies can be told apart
/// from other Python objects, made from bare addresses by class name, and made
/// null. Type objects are borrowed: the module keeps them alive, and CPython
/// never unloads an extension module. All calls need the GIL.
class ProxyRegistry {
 public:
  /// The one registry of the module.
  static ProxyRegistry& Instance();

  /// Records a bound class under its C++ name. nullable: the class has a bound
  /// default constructor, which null proxies need (see MakeNullPointer).
  template <class T, class... Options>
  void Add(const py::class_<T, Options...>& cls, const std::string& class_name, bool nullable) {
    Entry entry;
    entry.class_name = class_name;
    entry.type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    entry.wrap = &Wrap<T>;
    entry.dynamic_type = &DynamicType<T>;
    entry.static_type = &typeid(T);
    entry.nullable = nullable;
    AddEntry(std::move(entry));
  }

  /// True for instances of bound classes and of Python subclasses of them.
  bool IsProxy(PyObject* object) const;

  /// The held C++ address; nullptr for null proxies, proxies whose object was
  /// never constructed and non-proxies.
  void* AddressOf(PyObject* object) const;

  /// The name of the bound class of the object a proxy holds, found from the
  /// object's own dynamic type (its vtable), so that nothing done in Python
  /// (an overridden Class_Name, a subclass) changes it; nullptr for null
  /// proxies, non-proxies and objects whose dynamic type is not a bound class.
  const char* HeldClassName(PyObject* object) const;

  /// A proxy of class_name holding address (owning it when python_owns); a null
  /// address gives a null proxy of a nullable class, None otherwise.
  /// Throws py::type_error for a class name that is not bound.
  py::object FromVoidPtr(void* address, const std::string& class_name, bool python_owns) const;

  /// A proxy of the bound class cls that holds no object: isinstance of cls,
  /// answers Class_Name(), is false in a boolean context, has address 0, and
  /// raises ReferenceError on any other member access.
  /// Throws py::type_error when cls is not a nullable bound class.
  py::object MakeNullPointer(py::handle cls) const;

  /// The C++ name a bound class was registered under ("ZOLT::Data", "TH1F").
  /// Throws py::type_error when cls is not bound.
  const std::string& ClassNameOf(py::handle cls) const;

 private:
  struct Entry {
    std::string class_name;
    PyTypeObject* type = nullptr;
    py::object (*wrap)(void* address, bool python_owns) = nullptr;
    const std::type_info& (*dynamic_type)(void* address) = nullptr;
    const std::type_info* static_type = nullptr;
    bool nullable = false;
  };

  template <class T>
  static py::object Wrap(void* address, bool python_owns) {
    return py::cast(static_cast<T*>(address),
                    python_owns ? py::return_value_policy::take_ownership : py::return_value_policy::reference);
  }

  // The most-derived type of the object at address, read through its vtable
  // for polymorphic classes (every record and every TObject class).
  template <class T>
  static const std::type_info& DynamicType(void* address) {
    if constexpr (std::is_polymorphic_v<T>) {
      return typeid(*static_cast<T*>(address));
    } else {
      return typeid(T);
    }
  }

  void AddEntry(Entry entry);
  const Entry* FindBound(PyTypeObject* type) const;
  const Entry& EntryOfClass(py::handle cls) const;
  py::object NullTypeOf(const Entry& entry) const;

  std::vector<std::unique_ptr<Entry>> _entries;
  std::unordered_map<PyTypeObject*, const Entry*> _by_type;
  std::unordered_map<std::string, const Entry*> _by_name;
  std::unordered_map<std::type_index, const Entry*> _by_cpp_type;
  // Filled lazily by MakeNullPointer; mutable because making a null proxy is
  // logically a read of the registry.
  mutable std::unordered_set<PyTypeObject*> _null_types;
};

}  // namespace pyroot

#endif
