// The extension module qxt_decode: spill texts decoded straight to Data records,
// handed to Python as ROOT proxies that the reducer's process() accepts.
#include <Python.h>

#include <exception>
#include <memory>
#include <string_view>

#include "converter/FreedMemory.hh"
#include "converter/PyCausedError.hh"
#include "converter/PyObjectWrapper.hh"
#include "core/records/Data.hh"
#include "decoder/SpillDecoder.hh"

namespace {

// Lets other Python threads run while this one decodes; takes the lock back
// on every path out of the scope.
class InterpreterLockRelease {
 public:
  InterpreterLockRelease() : _state(PyEval_SaveThread()) {}
  ~InterpreterLockRelease() { PyEval_RestoreThread(_state); }
  InterpreterLockRelease(const InterpreterLockRelease&) = delete;
  InterpreterLockRelease& operator=(const InterpreterLockRelease&) = delete;

 private:
  PyThreadState* _state;
};

// The bytes of a bytes object or the UTF-8 form of a str. False, with no
// Python error left, for a str that has no UTF-8 form (lone surrogates).
bool text_bytes(PyObject* text, std::string_view* bytes) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_Check(text)) {
    if (PyBytes_AsStringAndSize(text, &data, &size) < 0) return false;
  } else {
    const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
    if (!utf8) {
      PyErr_Clear();
      return false;
    }
    data = const_cast<char*>(utf8);
  }
  *bytes = std::string_view(data, static_cast<std::size_t>(size));
  return true;
}

// The fast lane, without the interpreter lock: str and bytes are immutable and
// the caller's reference keeps the text alive for the whole call.
std::unique_ptr<ZOLT::Data> decode_fast(PyObject* text) {
  std::string_view bytes;
  if (!text_bytes(text, &bytes)) return nullptr;
  ZOLT::freed_memory::note_text(bytes.size());
  const InterpreterLockRelease unlocked;
  return ZOLT::try_decode_spill(bytes);
}

// A text the fast lane declines goes the way process(text) takes it, so that
// it gives the same Data, or fails with the same exception.
std::unique_ptr<ZOLT::Data> decode(PyObject* text) {
  std::unique_ptr<ZOLT::Data> data = decode_fast(text);
  if (!data) data.reset(ZOLT::PyObjectWrapper::unwrap_pyobject(text));
  return data;
}

PyObject* qxt_decode_spill_from_json(PyObject* /*module*/, PyObject* text) {
  if (!PyUnicode_Check(text) && !PyBytes_Check(text)) {
    PyErr_Format(PyExc_TypeError, "spill_from_json() takes a JSON text (str or bytes), not %.200s",
                 Py_TYPE(text)->tp_name);
    return nullptr;
  }
  // As in process(): what a large text took is handed back when the call ends.
  const ZOLT::freed_memory::CallScope memory_scope;
  // Failures are reported as process() reports them: a RuntimeError with the
  // exception's text, and Python's own error as its cause when there is one.
  try {
    std::unique_ptr<ZOLT::Data> data = decode(text);
    PyObject* proxy = ZOLT::PyObjectWrapper::wrap_root_object_proxy(data.get(), "ZOLT::Data");
    data.release();  // the proxy owns it now
    return proxy;
  } catch (const std::exception& error) {
    ZOLT::set_python_error(PyExc_RuntimeError, error);
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "qxt_decode.spill_from_json: unknown exception");
  }
  return nullptr;
}

PyDoc_STRVAR(qxt_decode_spill_from_json_doc,
             "spill_from_json(text, /)\n--\n\n"
             "The ZOLT::Data of one spill's JSON text (str or bytes) as a ROOT.ZOLT.Data proxy\n"
             "that owns it. Gives what process(text) converts the text to, and raises the\n"
             "RuntimeError process(text) raises for a text that does not convert. The\n"
             "interpreter lock is released while the text is decoded.");

PyMethodDef qxt_decode_methods[] = {
    {"spill_from_json", qxt_decode_spill_from_json, METH_O, qxt_decode_spill_from_json_doc},
    {nullptr, nullptr, 0, nullptr}  // sentinel
};

PyDoc_STRVAR(qxt_decode_doc,
             "Spill JSON texts decoded straight to ZOLT::Data records, bypassing the\n"
             "Json::Value tree of the conversion chain.");

PyModuleDef qxt_decode_module = {
    PyModuleDef_HEAD_INIT,
    "qxt_decode",        // m_name
    qxt_decode_doc,      // m_doc
    -1,                  // m_size: no per-interpreter state
    qxt_decode_methods,  // m_methods
    nullptr,             // m_slots
    nullptr,             // m_traverse
    nullptr,             // m_clear
    nullptr,             // m_free
};

}  // namespace

PyMODINIT_FUNC PyInit_qxt_decode(void) { return PyModule_Create(&qxt_decode_module); }
