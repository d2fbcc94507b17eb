// The extension module qxt_decode: spill texts decoded straight to Data records,
// handed to Python as ROOT proxies that the reducer's process() accepts.
#include <Python.h>

#include <deque>
#include <exception>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "converter/FreedMemory.hh"
#include "converter/PyCausedError.hh"
#include "converter/PyObjectWrapper.hh"
#include "core/records/Data.hh"
#include "decoder/DecodingPool.hh"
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

// A text the fast lane declined (data empty) goes the way process(text) takes
// it, so that it gives the same Data, or fails with the same exception.
std::unique_ptr<ZOLT::Data> or_by_the_chain(std::unique_ptr<ZOLT::Data> data, PyObject* text) {
  if (!data) data.reset(ZOLT::PyObjectWrapper::unwrap_pyobject(text));
  return data;
}

// The Data as a ROOT.ZOLT.Data proxy that owns it.
PyObject* data_proxy(std::unique_ptr<ZOLT::Data> data) {
  PyObject* proxy = ZOLT::PyObjectWrapper::wrap_root_object_proxy(data.get(), "ZOLT::Data");
  data.release();  // the proxy owns it now
  return proxy;
}

bool check_text(PyObject* text, const char* function) {
  if (PyUnicode_Check(text) || PyBytes_Check(text)) return true;
  PyErr_Format(PyExc_TypeError, "%s() takes a JSON text (str or bytes), not %.200s", function,
               Py_TYPE(text)->tp_name);
  return false;
}

// Failures are reported as process() reports them: a RuntimeError with the
// exception's text, and Python's own error as its cause when there is one.
void set_decode_error(const char* function) {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& error) {
    ZOLT::set_python_error(PyExc_RuntimeError, error);
  } catch (...) {
    PyErr_Format(PyExc_RuntimeError, "qxt_decode.%s: unknown exception", function);
  }
}

PyObject* qxt_decode_spill_from_json(PyObject* /*module*/, PyObject* text) {
  if (!check_text(text, "spill_from_json")) return nullptr;
  // As in process(): what a large text took is handed back when the call ends.
  const ZOLT::freed_memory::CallScope memory_scope;
  try {
    return data_proxy(or_by_the_chain(decode_fast(text), text));
  } catch (...) {
    set_decode_error("spill_from_json");
  }
  return nullptr;
}

// ---------------------------------------------------------------- DecodingPool

// A reference released when the scope ends.
class OwnedReference {
 public:
  explicit OwnedReference(PyObject* object) : _object(object) {}
  ~OwnedReference() { Py_XDECREF(_object); }
  OwnedReference(const OwnedReference&) = delete;
  OwnedReference& operator=(const OwnedReference&) = delete;

 private:
  PyObject* _object;
};

struct DecodingPoolObject {
  PyObject_HEAD
  ZOLT::DecodingPool* pool;  // null once closed
  // The texts given and not taken, with their tickets: each is kept alive
  // until its result is taken, for the pool's threads read it meanwhile.
  std::deque<std::pair<ZOLT::DecodingPool::Ticket, PyObject*>>* texts;
  // A take waits without the interpreter lock: another thread must then
  // neither close the pool under it nor take from it.
  bool taking;
};

// Marks a take under way for the length of the scope.
class TakeInProgress {
 public:
  explicit TakeInProgress(DecodingPoolObject* self) : _self(self) { _self->taking = true; }
  ~TakeInProgress() { _self->taking = false; }
  TakeInProgress(const TakeInProgress&) = delete;
  TakeInProgress& operator=(const TakeInProgress&) = delete;

 private:
  DecodingPoolObject* _self;
};

// Stops the threads (they never take the interpreter lock, so waiting for
// them without it cannot deadlock), then lets the texts go.
void close_pool(DecodingPoolObject* self) {
  if (self->pool) {
    ZOLT::DecodingPool* pool = std::exchange(self->pool, nullptr);
    const InterpreterLockRelease unlocked;
    delete pool;
  }
  if (self->texts) {
    std::deque<std::pair<ZOLT::DecodingPool::Ticket, PyObject*>>* texts = std::exchange(self->texts, nullptr);
    for (auto& given : *texts) Py_DECREF(given.second);
    delete texts;
  }
}

bool check_open(DecodingPoolObject* self) {
  if (self->pool) return true;
  PyErr_SetString(PyExc_ValueError, "the decoding pool is closed");
  return false;
}

PyObject* pool_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"threads", nullptr};
  Py_ssize_t threads = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "n:DecodingPool", const_cast<char**>(keywords), &threads)) {
    return nullptr;
  }
  if (threads < 1) {
    PyErr_Format(PyExc_ValueError, "a decoding pool needs at least 1 thread, not %zd", threads);
    return nullptr;
  }
  auto* self = reinterpret_cast<DecodingPoolObject*>(type->tp_alloc(type, 0));
  if (!self) return nullptr;
  try {
    self->texts = new std::deque<std::pair<ZOLT::DecodingPool::Ticket, PyObject*>>();
    self->pool = new ZOLT::DecodingPool(static_cast<std::size_t>(threads));
  } catch (const std::exception& error) {
    close_pool(self);
    Py_DECREF(self);
    PyErr_Format(PyExc_RuntimeError, "cannot start the decoding threads: %s", error.what());
    return nullptr;
  }
  return reinterpret_cast<PyObject*>(self);
}

void pool_dealloc(PyObject* object) {
  PyTypeObject* type = Py_TYPE(object);  // a heap type: each instance holds a reference to it
  close_pool(reinterpret_cast<DecodingPoolObject*>(object));
  type->tp_free(object);
  Py_DECREF(type);
}

PyObject* pool_submit(PyObject* object, PyObject* text) {
  auto* self = reinterpret_cast<DecodingPoolObject*>(object);
  if (!check_open(self) || !check_text(text, "submit")) return nullptr;
  std::string_view bytes;
  // A str with no UTF-8 form is left to the chain, which words its error.
  const bool readable = text_bytes(text, &bytes);
  try {
    self->texts->emplace_back(0, text);
  } catch (...) {
    set_decode_error("DecodingPool.submit");
    return nullptr;
  }
  Py_INCREF(text);
  try {
    self->texts->back().first = self->pool->submit(bytes, readable);
  } catch (...) {
    self->texts->pop_back();
    Py_DECREF(text);
    set_decode_error("DecodingPool.submit");
    return nullptr;
  }
  return PyLong_FromUnsignedLongLong(self->texts->back().first);
}

PyObject* pool_take(PyObject* object, PyObject* ticket_object) {
  auto* self = reinterpret_cast<DecodingPoolObject*>(object);
  if (!check_open(self)) return nullptr;
  const unsigned long long ticket = PyLong_AsUnsignedLongLong(ticket_object);
  if (ticket == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return nullptr;
  if (self->taking) {
    PyErr_SetString(PyExc_ValueError, "another thread is taking from this decoding pool");
    return nullptr;
  }
  if (self->texts->empty() || self->texts->front().first != ticket) {
    PyErr_Format(PyExc_ValueError, "ticket %llu is out of turn: results are taken in the order the texts were given",
                 ticket);
    return nullptr;
  }
  const OwnedReference text_reference(self->texts->front().second);
  PyObject* text = self->texts->front().second;
  self->texts->pop_front();
  try {
    std::unique_ptr<ZOLT::Data> data;
    {
      const TakeInProgress taking(self);
      const InterpreterLockRelease unlocked;
      data = self->pool->take(ticket);
    }
    const ZOLT::freed_memory::CallScope memory_scope;
    return data_proxy(or_by_the_chain(std::move(data), text));
  } catch (...) {
    set_decode_error("DecodingPool.take");
  }
  return nullptr;
}

PyObject* pool_close(PyObject* object, PyObject* /*unused*/) {
  auto* self = reinterpret_cast<DecodingPoolObject*>(object);
  if (self->taking) {
    PyErr_SetString(PyExc_ValueError, "the decoding pool cannot be closed while another thread takes from it");
    return nullptr;
  }
  close_pool(self);
  Py_RETURN_NONE;
}

PyObject* pool_pending(PyObject* object, void* /*closure*/) {
  auto* self = reinterpret_cast<DecodingPoolObject*>(object);
  return PyLong_FromSize_t(self->texts ? self->texts->size() : 0);
}

PyMethodDef pool_methods[] = {
    {"submit", pool_submit, METH_O,
     PyDoc_STR("submit(text, /)\n--\n\nQueues a spill's JSON text (str or bytes) for decoding; returns its ticket.")},
    {"take", pool_take, METH_O,
     PyDoc_STR("take(ticket, /)\n--\n\nThe ROOT.ZOLT.Data proxy of the oldest text not taken, whose ticket\n"
               "this must be; waits for it without the interpreter lock. Raises what\n"
               "spill_from_json raises for that text.")},
    {"close", pool_close, METH_NOARGS,
     PyDoc_STR("close()\n--\n\nStops the threads and drops what was not taken.")},
    {nullptr, nullptr, 0, nullptr}  // sentinel
};

PyGetSetDef pool_getset[] = {
    {"pending", pool_pending, nullptr, PyDoc_STR("texts given and not taken"), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}  // sentinel
};

PyType_Slot pool_slots[] = {
    {Py_tp_doc, const_cast<char*>(
                    "DecodingPool(threads)\n--\n\n"
                    "Spill texts decoded as spill_from_json decodes them, by threads of its own that\n"
                    "never take the interpreter lock, and handed over in the order they were given.")},
    {Py_tp_new, reinterpret_cast<void*>(pool_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(pool_dealloc)},
    {Py_tp_methods, pool_methods},
    {Py_tp_getset, pool_getset},
    {0, nullptr},  // sentinel
};

PyType_Spec pool_spec = {"qxt_decode.DecodingPool", sizeof(DecodingPoolObject), 0, Py_TPFLAGS_DEFAULT,
                         pool_slots};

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

PyMODINIT_FUNC PyInit_qxt_decode(void) {
  PyObject* module = PyModule_Create(&qxt_decode_module);
  if (!module) return nullptr;
  PyObject* pool_type = PyType_FromSpec(&pool_spec);
  if (!pool_type || PyModule_AddObject(module, "DecodingPool", pool_type) < 0) {
    Py_XDECREF(pool_type);
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
