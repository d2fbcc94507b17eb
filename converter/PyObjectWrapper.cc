#include "converter/PyObjectWrapper.hh"

#include <cstring>
#include <memory>

#include "TPyReturn.h"
#include "TPython.h"
#include "converter/ConverterFactory.hh"
#include "converter/JsonTrees.hh"
#include "converter/PyCausedError.hh"
#include "converter/PyOwnedRef.hh"
#include "core/util/Exception.hh"
#include "core/util/JsonWrapper.hh"

namespace ZOLT {

namespace {

const char* const kUnwrapLocation = "PyObjectWrapper::lazy_unwrap";

[[noreturn]] void fail_unwrap(const char* message) {
  throw Exception(Exception::recoverable, message, kUnwrapLocation);
}

template <class Slot>
bool slot_is_empty(Slot** slot) {
  return slot && !*slot;
}

// The Python error of the last failure passed over while unwrapping (a probe
// whose Class_Name raised, a dict that could not be copied): it becomes the
// cause of "Failed to do the lazy conversion" when nothing is unwrapped.
using DroppedFailure = std::unique_ptr<PyCausedError>;

// A failure passed over unless Python's error is an interrupt, which goes on.
void pass_over(const PyCausedError& failure, DroppedFailure* dropped) {
  if (failure.is_interrupt()) throw failure;
  if (dropped) dropped->reset(new PyCausedError(failure));
}

// A failed probe counts as a mismatch: the next class is tried.
template <class T>
bool probe(PyObject* py_cpp, T** slot, const char* class_name, DroppedFailure* dropped) {
  try {
    PyObjectWrapper::unwrap_root_object_proxy<T>(py_cpp, slot, class_name);
  } catch (const PyCausedError& failure) {
    pass_over(failure, dropped);
    return false;
  } catch (const Exception&) {
    return false;
  }
  return *slot != nullptr;
}

// The first class that matches fills its slot and ends the probing.
void unwrap_proxy(PyObject* py_cpp, Data** data, JobHeaderData** jh, JobFooterData** jf,
                  RunHeaderData** rh, RunFooterData** rf, ImageData** image,
                  DroppedFailure* dropped) {
  if (probe(py_cpp, data, "ZOLT::Data", dropped)) return;
  if (probe(py_cpp, jh, "ZOLT::JobHeaderData", dropped)) return;
  if (probe(py_cpp, jf, "ZOLT::JobFooterData", dropped)) return;
  if (probe(py_cpp, rh, "ZOLT::RunHeaderData", dropped)) return;
  if (probe(py_cpp, rf, "ZOLT::RunFooterData", dropped)) return;
  probe(py_cpp, image, "ZOLT::ImageData", dropped);
}

Json::Value* copy_capsule_value(PyObject* capsule) {
  void* value = PyCapsule_GetPointer(capsule, "JsonCpp");
  if (!value) throw_python_failure("Could not parse JsonCpp capsule to Json::Value", kUnwrapLocation);
  return copy_json_tree(*static_cast<const Json::Value*>(value));
}

// Python 3 has two string kinds: str (read as UTF-8) and bytes. Either is
// taken up to its first NUL, as a C string would be. The copy has room for the
// parser to read it in place.
std::string* copy_text(PyObject* text) {
  const char* characters =
      PyBytes_Check(text) ? PyBytes_AsString(text) : PyUnicode_AsUTF8(text);
  // A str holding lone surrogates has no UTF-8 form: it is no JSON text.
  if (!characters) throw_python_failure("Could not parse PyObject as a valid data type", kUnwrapLocation);
  return new std::string(JsonWrapper::PaddedCopy(characters, std::strlen(characters)));
}

// A dict subclass that refuses to be iterated cannot be copied; that leaves
// the slot empty, which the caller reports.
PyObject* copy_dict(PyObject* dict, DroppedFailure* dropped) {
  PyObject* copy = PyDict_Copy(dict);
  if (!copy) pass_over(PyCausedError("The dict could not be copied", kUnwrapLocation), dropped);
  return copy;
}

void unwrap_into_slots(PyObject* py_cpp, PyObject** py_dict, std::string** json_text,
                       Json::Value** json_value, Data** data, JobHeaderData** jh,
                       JobFooterData** jf, RunHeaderData** rh, RunFooterData** rf,
                       ImageData** image, DroppedFailure* dropped) {
  if (!slot_is_empty(py_dict) || !slot_is_empty(json_text) || !slot_is_empty(json_value) ||
      !slot_is_empty(data) || !slot_is_empty(jh) || !slot_is_empty(jf) || !slot_is_empty(rh) ||
      !slot_is_empty(rf) || !slot_is_empty(image)) {
    fail_unwrap("return values not initialised to NULL");
  }
  if (!py_cpp) fail_unwrap("py_cpp was NULL");

  if (TPython::ObjectProxy_Check(py_cpp)) {
    unwrap_proxy(py_cpp, data, jh, jf, rh, rf, image, dropped);
  } else if (PyCapsule_IsValid(py_cpp, "JsonCpp")) {
    *json_value = copy_capsule_value(py_cpp);
  } else if (PyUnicode_Check(py_cpp) || PyBytes_Check(py_cpp)) {
    *json_text = copy_text(py_cpp);
  } else if (PyDict_Check(py_cpp)) {
    *py_dict = copy_dict(py_cpp, dropped);
  } else {
    fail_unwrap("Could not parse PyObject as a valid data type");
  }
}

}  // namespace

PyObject* pyobject_wrapper_detail::root_module() {
  // The interpreter lock serialises callers, but an import can let another
  // thread in before it returns: only the first module reference is kept.
  static PyObject* module = nullptr;
  if (module) return module;
  PyObject* imported = PyImport_ImportModule("ROOT");
  if (!imported) return nullptr;
  if (module) {
    Py_DECREF(imported);
  } else {
    module = imported;
  }
  return module;
}

void* pyobject_wrapper_detail::held_address(PyObject* proxy) {
  Py_INCREF(proxy);  // TPyReturn takes over one reference and gives it back
  const TPyReturn held(proxy);
  return static_cast<void*>(held);
}

void PyObjectWrapper::lazy_unwrap(PyObject* py_cpp, PyObject** py_dict, std::string** json_text,
                                  Json::Value** json_value, Data** data, JobHeaderData** jh,
                                  JobFooterData** jf, RunHeaderData** rh, RunFooterData** rf,
                                  ImageData** image) {
  unwrap_into_slots(py_cpp, py_dict, json_text, json_value, data, jh, jf, rh, rf, image, nullptr);
}

namespace {

// Each slot's object is owned from the moment lazy_unwrap returns, so it is
// released whether its conversion returns or throws.
template <class Owned>
Data* convert_owned(Owned& owned) {
  return ConverterFactory().convert<typename Owned::element_type, Data>(owned.get());
}

}  // namespace

Data* PyObjectWrapper::unwrap_pyobject(PyObject* py_cpp) {
  PyObject* py_dict = nullptr;
  std::string* json_text = nullptr;
  Json::Value* json_value = nullptr;
  Data* data = nullptr;
  JobHeaderData* jh = nullptr;
  JobFooterData* jf = nullptr;
  RunHeaderData* rh = nullptr;
  RunFooterData* rf = nullptr;
  ImageData* image = nullptr;
  DroppedFailure dropped;
  unwrap_into_slots(py_cpp, &py_dict, &json_text, &json_value, &data, &jh, &jf, &rh, &rf, &image,
                    &dropped);

  PyOwnedRef owned_dict(py_dict);
  std::unique_ptr<std::string> owned_text(json_text);
  OwnedJsonTree owned_value(json_value);
  std::unique_ptr<Data> owned_data(data);
  std::unique_ptr<JobHeaderData> owned_jh(jh);
  std::unique_ptr<JobFooterData> owned_jf(jf);
  std::unique_ptr<RunHeaderData> owned_rh(rh);
  std::unique_ptr<RunFooterData> owned_rf(rf);
  std::unique_ptr<ImageData> owned_image(image);

  if (owned_dict) return ConverterFactory().convert<PyObject, Data>(owned_dict.get());
  if (owned_text) return convert_owned(owned_text);
  if (owned_value) return convert_owned(owned_value);
  if (owned_data) return convert_owned(owned_data);
  if (owned_jh) return convert_owned(owned_jh);
  if (owned_jf) return convert_owned(owned_jf);
  if (owned_rh) return convert_owned(owned_rh);
  if (owned_rf) return convert_owned(owned_rf);
  if (owned_image) return convert_owned(owned_image);
  const char* message = "Failed to do the lazy conversion";
  const char* location = "PyObjectWrapper::unwrap_pyobject";
  if (dropped) throw PyCausedError(message, location, *dropped);
  throw Exception(Exception::recoverable, message, location);
}

}  // namespace ZOLT
