// ROOT._testing: lets the Python tests drive libTPython exactly as the C++ code
// of a module does, and observe deletions the bindings should cause.

#include <cstdint>
#include <string>

#include "TPyReturn.h"
#include "TPython.h"
#include "core/records/ImageData.hh"
#include "record_testing.h"
#include "register.h"

namespace pyroot {

namespace py = pybind11;

namespace {

// An ImageData that counts the live instances, so that tests see whether a
// proxy deleted the object it was given.
class CountedImageData : public ZOLT::ImageData {
 public:
  // Each new object adds one here and its destructor takes one off, so creating one and deleting
  // it brings sLive back to where it was.
  CountedImageData() { ++sLive; }
  // Overrides a virtual base destructor, so the count also drops when the object is deleted
  // through a ZOLT::ImageData pointer.
  ~CountedImageData() override { --sLive; }
  static long sLive;
};
long CountedImageData::sLive = 0;

// Addresses travel through Python as plain integers; this is the one place that turns them back
// into pointers.
void* ToPointer(std::uintptr_t address) { return reinterpret_cast<void*>(address); }

py::object FromVoidPtr(std::uintptr_t address, const std::string& class_name, bool python_owns) {
  // The hook passes class_name only for the length of this call, since c_str() points into the
  // caller's string.
  PyObject* proxy = TPython::ObjectProxy_FromVoidPtr(ToPointer(address), class_name.c_str(), python_owns);
  // A null proxy means a Python error is already pending; error_already_set picks it up and lets
  // the test see that same exception.
  if (!proxy) throw py::error_already_set();
  // The call returned a new reference, so it is stolen; borrowing it would add a second count that
  // nobody releases.
  return py::reinterpret_steal<py::object>(proxy);
}

// Borrowing adds a reference and release() hands it on without dropping it, so the TPyReturn gets
// a reference of its own and the caller's stays intact.
TPyReturn ReturnOf(py::handle object) { return TPyReturn(py::reinterpret_borrow<py::object>(object).release().ptr()); }

// Picks the C++ conversion operator by name through an explicit cast; a kind that matches none of
// the names ends in a ValueError.
py::object ConvertedBy(py::handle object, const std::string& kind) {
  const TPyReturn value = ReturnOf(object);
  // py::str builds a Python string from the characters before value is destroyed at return.
  if (kind == "str") return py::str(static_cast<const char*>(value));
  if (kind == "long") return py::int_(static_cast<long>(value));
  if (kind == "int") return py::int_(static_cast<int>(value));
  if (kind == "double") return py::float_(static_cast<double>(value));
  if (kind == "object") {
    PyObject* held = value;
    // A null pointer cannot be returned as a Python object, so a marker string stands for it and
    // stays distinct from None.
    if (!held) return py::str("<nullptr>");
    // The reference that came out of the conversion passes to the result without another
    // increment.
    return py::reinterpret_steal<py::object>(held);
  }
  throw py::value_error("unknown conversion " + kind);
}

}  // namespace

void register_test_hooks(py::module_& root) {
  py::module_ testing = root.def_submodule("_testing", "Test hooks; not part of ROOT's interface.");
  testing.def(
      "tpython_check", [](py::handle object) { return TPython::ObjectProxy_Check(object.ptr()) == kTRUE; },
      "TPython::ObjectProxy_Check as C++ calls it.");
  testing.def(
      "tpython_held_class_name",
      [](py::handle object) -> py::object {
        const char* name = TPython::ObjectProxy_HeldClassName(object.ptr());
        // Both branches are wrapped in py::object because the conditional operator needs one
        // common type for str and None.
        return name ? py::object(py::str(name)) : py::object(py::none());
      },
      "TPython::ObjectProxy_HeldClassName as C++ calls it (None for NULL).");
  testing.def("tpython_from_void_ptr", &FromVoidPtr, py::arg("address"), py::arg("class_name"),
              py::arg("python_owns"), "TPython::ObjectProxy_FromVoidPtr as C++ calls it.");
  testing.def(
      "tpyreturn_address",
      [](py::handle object) { return reinterpret_cast<std::uintptr_t>(static_cast<void*>(ReturnOf(object))); },
      "The void* a TPyReturn holding object converts to.");
  testing.def("tpyreturn_convert", &ConvertedBy, py::arg("object"), py::arg("kind"),
              "The object converted by a TPyReturn to kind (str, long, int, double, object).");
  // Python receives only a number, so nothing frees the object by itself: a test either passes the
  // address to the delete hook or gives it to a proxy that owns it.
  testing.def(
      "new_counted_image_data", []() { return reinterpret_cast<std::uintptr_t>(new CountedImageData); },
      "The address of a new counted ZOLT::ImageData (C++ owns it).");
  // The address must come from new_counted_image_data and its object must still be alive, because
  // the cast assumes the exact type.
  testing.def(
      "delete_counted_image_data",
      [](std::uintptr_t address) { delete static_cast<CountedImageData*>(ToPointer(address)); },
      "Deletes an object made by new_counted_image_data.");
  // Read at the time of the call, so a test compares the values before and after an action.
  testing.def(
      "live_counted_image_data", []() { return CountedImageData::sLive; },
      "How many counted ImageData objects exist.");
  testing.def("live_json_capsules", &LiveJsonCapsules, "How many JsonCapsule values exist.");
}

}  // namespace pyroot
