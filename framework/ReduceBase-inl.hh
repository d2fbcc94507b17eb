#ifndef FRAMEWORK_REDUCEBASE_INL_HH
#define FRAMEWORK_REDUCEBASE_INL_HH

#include <exception>
#include <memory>

#include "converter/FreedMemory.hh"
#include "converter/PyCausedError.hh"
#include "converter/PyObjectWrapper.hh"
#include "framework/exceptions/NullInputException.hh"
#include "framework/exceptions/UnhandledException.hh"

namespace ZOLT {

template <typename INPUT, typename OUTPUT>
ReduceBase<INPUT, OUTPUT>::ReduceBase(const std::string& classname)
    : ModuleBase(classname), _output_record(new OUTPUT()), _owns_output_record(true) {}

template <typename INPUT, typename OUTPUT>
ReduceBase<INPUT, OUTPUT>::~ReduceBase() {
  if (_output_record && _owns_output_record) delete _output_record;
  _output_record = nullptr;
}

template <typename INPUT, typename OUTPUT>
void ReduceBase<INPUT, OUTPUT>::process(INPUT* input) {
  if (!input) throw NullInputException(_classname);
  _process(input);
}

template <typename INPUT, typename OUTPUT>
PyObject* ReduceBase<INPUT, OUTPUT>::process_pyobj(PyObject* py_input) {
  // Declared first, so that it ends the call after the input's records and
  // its intermediate forms are gone.
  const freed_memory::CallScope memory_scope;
  std::unique_ptr<OUTPUT> output_copy;
  try {
    std::unique_ptr<INPUT> input(PyObjectWrapper::unwrap_pyobject(py_input));
    // _process is called directly: the concrete reducer refuses a null record itself.
    _process(input.get());
    output_copy.reset(new OUTPUT(*_output_record));
  } catch (std::exception& exc) {
    set_python_error(PyExc_RuntimeError, exc);
    return nullptr;
  } catch (...) {
    throw UnhandledException(_classname);
  }
  PyObject* proxy = PyObjectWrapper::wrap_root_object_proxy<OUTPUT>(output_copy.get(),
                                                                     OUTPUT::Class_Name());
  output_copy.release();  // the proxy owns the copy from here on
  return proxy;
}

}  // namespace ZOLT

#endif
