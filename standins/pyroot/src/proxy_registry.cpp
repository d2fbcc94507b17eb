#include "proxy_registry.h"

#include <pybind11/eval.h>

namespace pyroot {

namespace {

// A null proxy is an instance of a Python subclass of the bound class that
// holds a default-constructed stand-in object. The stand-in is never exposed:
// attribute access is refused and AddressOf reports 0. A truly empty pybind11
// instance is not an option: pybind11 lazily allocates uninitialised memory
// for the value when such an instance is used as an argument.
const char* const kNullTypeFactory = R"PY(
def make_null_type(cls, class_name):
    def __getattribute__(self, name):
        if name == "Class_Name" or (name.startswith("__") and name.endswith("__")):
            return object.__getattribute__(self, name)
        raise ReferenceError("attempt to access a null-pointer of class %s (member %s)" % (class_name, name))

    def __repr__(self):
        return "<ROOT null pointer of %s>" % class_name

    def __bool__(self):
        return False

    return type(cls.__name__, (cls,), {
        "__getattribute__": __getattribute__,
        "__repr__": __repr__,
        "__bool__": __bool__,
        "__module__": cls.__module__,
        "__qualname__": cls.__qualname__,
        "__doc__": "Null pointer of %s (see ROOT.MakeNullPointer)." % class_name,
    })
)PY";

// The null type is kept on the bound class itself, so that its lifetime is the
// class's and the registry holds no Python reference of its own.
const char* const kNullTypeAttribute = "_null_pointer_type";

}  // namespace

ProxyRegistry& ProxyRegistry::Instance() {
  static ProxyRegistry registry;
  return registry;
}

void ProxyRegistry::AddEntry(Entry entry) {
  _entries.push_back(std::make_unique<Entry>(std::move(entry)));
  const Entry* added = _entries.back().get();
  _by_type[added->type] = added;
  _by_name[added->class_name] = added;
  _by_cpp_type[std::type_index(*added->static_type)] = added;
}

const ProxyRegistry::Entry* ProxyRegistry::FindBound(PyTypeObject* type) const {
  auto exact = _by_type.find(type);
  if (exact != _by_type.end()) return exact->second;
  // A Python subclass: its MRO names the bound class it derives from.
  PyObject* mro = type->tp_mro;
  if (!mro || !PyTuple_Check(mro)) return nullptr;
  for (Py_ssize_t i = 1; i < PyTuple_GET_SIZE(mro); ++i) {
    auto found = _by_type.find(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i)));
    if (found != _by_type.end()) return found->second;
  }
  return nullptr;
}

bool ProxyRegistry::IsProxy(PyObject* object) const { return object && FindBound(Py_TYPE(object)) != nullptr; }

void* ProxyRegistry::AddressOf(PyObject* object) const {
  if (!IsProxy(object)) return nullptr;
  if (_null_types.count(Py_TYPE(object))) return nullptr;
  // Every class is bound with single inheritance, so the first value slot is
  // the held object; value_ptr() only reads it (no lazy allocation here).
  auto* instance = reinterpret_cast<py::detail::instance*>(object);
  return instance->get_value_and_holder().value_ptr();
}

const char* ProxyRegistry::HeldClassName(PyObject* object) const {
  void* address = AddressOf(object);
  if (!address) return nullptr;
  const Entry* entry = FindBound(Py_TYPE(object));
  const auto held = _by_cpp_type.find(std::type_index(entry->dynamic_type(address)));
  return held == _by_cpp_type.end() ? nullptr : held->second->class_name.c_str();
}

py::object ProxyRegistry::FromVoidPtr(void* address, const std::string& class_name, bool python_owns) const {
  auto found = _by_name.find(class_name);
  if (found == _by_name.end()) throw py::type_error("ROOT has no class named '" + class_name + "'");
  const Entry& entry = *found->second;
  if (!address) {
    if (!entry.nullable) return py::none();
    return MakeNullPointer(reinterpret_cast<PyObject*>(entry.type));
  }
  return entry.wrap(address, python_owns);
}

const ProxyRegistry::Entry& ProxyRegistry::EntryOfClass(py::handle cls) const {
  if (cls && PyType_Check(cls.ptr())) {
    auto found = _by_type.find(reinterpret_cast<PyTypeObject*>(cls.ptr()));
    if (found != _by_type.end()) return *found->second;
  }
  throw py::type_error("expected a class of the ROOT module, got " + py::repr(cls).cast<std::string>());
}

const std::string& ProxyRegistry::ClassNameOf(py::handle cls) const { return EntryOfClass(cls).class_name; }

py::object ProxyRegistry::NullTypeOf(const Entry& entry) const {
  py::handle cls(reinterpret_cast<PyObject*>(entry.type));
  // Only the class's own dictionary: a subclass must not reuse its base's type.
  if (PyObject* made = PyDict_GetItemString(entry.type->tp_dict, kNullTypeAttribute)) {
    return py::reinterpret_borrow<py::object>(made);
  }
  py::dict scope;
  scope["__builtins__"] = py::module_::import("builtins");
  py::exec(kNullTypeFactory, scope);
  py::object null_type = scope["make_null_type"](cls, entry.class_name);
  cls.attr(kNullTypeAttribute) = null_type;
  _null_types.insert(reinterpret_cast<PyTypeObject*>(null_type.ptr()));
  return null_type;
}

py::object ProxyRegistry::MakeNullPointer(py::handle cls) const {
  const Entry& entry = EntryOfClass(cls);
  if (!entry.nullable) throw py::type_error("ROOT cannot make a null pointer of class " + entry.class_name);
  return NullTypeOf(entry)();
}

}  // namespace pyroot
