// The extension module qxt_decode: spill texts decoded straight to Data records,
// handed to Python as ROOT proxies that the reducer's process() accepts.
#include <Python.h>
#include <unistd.h>

#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "converter/FreedMemory.hh"
#include "converter/PyCausedError.hh"
#include "converter/PyObjectWrapper.hh"
#include "core/records/Data.hh"
#include "decoder/DecodingPool.hh"
#include "decoder/SpillDecoder.hh"

namespace {

// Runs work() with the interpreter lock released, so that other Python
// threads run meanwhile, and takes the lock back whatever work() did. What
// work() threw comes back in *failure, with a default result.
//
// The lock is taken back in this frame, never in a destructor, while an
// exception is in flight, or inside a try block of the caller: when the
// interpreter exits, CPython ends a daemon thread that asks for the lock with
// pthread_exit, whose forced unwind passes through the caller's frames; a
// noexcept frame on its way (a destructor is one), an exception already in
// flight, or a catch-all handler that does not rethrow would abort the
// program. No object alive in the callers' frames across this call touches
// Python when it is destroyed. The same holds for every call into Python
// (which may run Python code, and so let another thread have the lock): the
// handlers around them catch std::exception, never everything.
template <class Work>
auto without_interpreter_lock(Work&& work, std::exception_ptr* failure) -> decltype(work()) {
  decltype(work()) result{};
  PyThreadState* const state = PyEval_SaveThread();
  try {
    result = work();
  } catch (...) {
    *failure = std::current_exception();
  }
  PyEval_RestoreThread(state);
  return result;
}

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
std::unique_ptr<ZOLT::Data> decode_fast(PyObject* text, std::exception_ptr* failure) {
  std::string_view bytes;
  if (!text_bytes(text, &bytes)) return nullptr;
  ZOLT::freed_memory::note_text(bytes.size());
  return without_interpreter_lock([bytes] { return ZOLT::try_decode_spill(bytes); }, failure);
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
void set_decode_error(const char* function, std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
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
  std::exception_ptr failure;
  std::unique_ptr<ZOLT::Data> data = decode_fast(text, &failure);
  if (!failure) {
    try {
      return data_proxy(or_by_the_chain(std::move(data), text));
    } catch (const std::exception&) {
      failure = std::current_exception();
    }
  }
  set_decode_error("spill_from_json", failure);
  return nullptr;
}

// ---------------------------------------------------------------- DecodingPool

// The texts given and not taken are the C++ pool's (it keeps their order, and
// each text's owner: a reference to the Python object, taken in submit and
// given back by take or close).
struct DecodingPoolObject {
  PyObject_HEAD
  ZOLT::DecodingPool* pool;  // from the pool's start to its deallocation
  pid_t process;             // the process whose threads these are
  bool closed;
};

PyObject* text_of(void* owner) { return static_cast<PyObject*>(owner); }

// A child made by fork() has none of the pool's threads, and the pool's lock
// may have been held by one of them when it forked: there the pool is only
// refused, never touched.
bool in_a_forked_child(const DecodingPoolObject* self) { return getpid() != self->process; }

bool check_usable(DecodingPoolObject* self) {
  if (in_a_forked_child(self)) {
    PyErr_SetString(PyExc_ValueError,
                    "the decoding pool's threads are in the process that started them, not in this "
                    "child made by fork()");
    return false;
  }
  if (!self->closed) return true;
  PyErr_SetString(PyExc_ValueError, "the decoding pool is closed");
  return false;
}

// Misuse (a ticket out of turn, a take beside another, a closed pool) is a
// ValueError with the pool's words; anything else is reported as a decode.
void set_pool_error(const char* function, std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::logic_error& misuse) {
    PyErr_SetString(PyExc_ValueError, misuse.what());
  } catch (...) {
    set_decode_error(function, std::current_exception());
  }
}

// Stops the threads, waiting for them without the interpreter lock (they never
// take it, so this cannot deadlock), then lets the texts not taken go. Several
// threads may close at once: each returns once the threads have stopped.
bool close_pool(DecodingPoolObject* self) {
  self->closed = true;
  std::exception_ptr failure;
  ZOLT::DecodingPool* pool = self->pool;
  const std::vector<void*> owners = without_interpreter_lock([pool] { return pool->close(); }, &failure);
  if (failure) {
    set_pool_error("DecodingPool.close", failure);
    return false;
  }
  for (void* owner : owners) Py_DECREF(text_of(owner));
  return true;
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
  self->process = getpid();
  self->closed = false;
  try {
    self->pool = new ZOLT::DecodingPool(static_cast<std::size_t>(threads));
  } catch (const std::system_error& error) {
    PyErr_Format(PyExc_RuntimeError, "cannot start %zd decoding threads: %s", threads, error.what());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  }
  if (!self->pool) {
    Py_DECREF(self);
    return nullptr;
  }
  return reinterpret_cast<PyObject*>(self);
}

void pool_dealloc(PyObject* object) {
  PyTypeObject* type = Py_TYPE(object);  // a heap type: each instance holds a reference to it
  auto* self = reinterpret_cast<DecodingPoolObject*>(object);
  if (self->pool && !in_a_forked_child(self)) {
    if (!close_pool(self)) PyErr_WriteUnraisable(nullptr);
    delete self->pool;
  }
  type->tp_free(object);
  Py_DECREF(type);
}

PyObject* pool_submit(PyObject* object, PyObject* text) {
  auto* self = reinterpret_cast<DecodingPoolObject*>(object);
  if (!check_usable(self) || !check_text(text, "submit")) return nullptr;
  std::string_view bytes;
  // A str with no UTF-8 form is left to the chain, which words its error.
  const bool readable = text_bytes(text, &bytes);
  Py_INCREF(text);
  try {
    return PyLong_FromUnsignedLongLong(self->pool->submit(bytes, text, readable));
  } catch (const std::exception&) {
    Py_DECREF(text);
    set_pool_error("DecodingPool.submit", std::current_exception());
  }
  return nullptr;
}

// The proxy of what the pool decoded, or of what the chain makes of a text the
// fast lane declined; raises what spill_from_json raises for the text.
PyObject* proxy_of_result(ZOLT::DecodingPool::Result result) {
  PyObject* text = text_of(result.owner);
  PyObject* proxy = nullptr;
  std::exception_ptr failure = result.error;
  if (!failure) {
    try {
      const ZOLT::freed_memory::CallScope memory_scope;
      proxy = data_proxy(or_by_the_chain(std::move(result.data), text));
    } catch (const std::exception&) {
      failure = std::current_exception();
    }
  }
  if (failure) set_decode_error("DecodingPool.take", failure);
  Py_DECREF(text);
  return proxy;
}

PyObject* pool_take(PyObject* object, PyObject* ticket_object) {
  auto* self = reinterpret_cast<DecodingPoolObject*>(object);
  if (!check_usable(self)) return nullptr;
  const unsigned long long ticket = PyLong_AsUnsignedLongLong(ticket_object);
  if (ticket == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return nullptr;
  ZOLT::DecodingPool* pool = self->pool;
  std::exception_ptr failure;
  ZOLT::DecodingPool::Result result =
      without_interpreter_lock([pool, ticket] { return pool->take(ticket); }, &failure);
  if (failure) {
    set_pool_error("DecodingPool.take", failure);
    return nullptr;
  }
  return proxy_of_result(std::move(result));
}

PyObject* pool_close(PyObject* object, PyObject* /*unused*/) {
  auto* self = reinterpret_cast<DecodingPoolObject*>(object);
  // Closing a closed pool does nothing, but the threads are gone when it returns.
  if (in_a_forked_child(self)) {
    check_usable(self);
    return nullptr;
  }
  if (!close_pool(self)) return nullptr;
  Py_RETURN_NONE;
}

PyObject* pool_pending(PyObject* object, void* /*closure*/) {
  auto* self = reinterpret_cast<DecodingPoolObject*>(object);
  return PyLong_FromSize_t(in_a_forked_child(self) ? 0 : self->pool->pending());
}

PyMethodDef pool_methods[] = {
    {"submit", pool_submit, METH_O,
     PyDoc_STR("submit(text, /)\n--\n\nQueues a spill's JSON text (str or bytes) for decoding; returns its ticket.")},
    {"take", pool_take, METH_O,
     PyDoc_STR("take(ticket, /)\n--\n\nThe ROOT.ZOLT.Data proxy of the oldest text not taken, whose ticket\n"
               "this must be; waits for it without the interpreter lock. Raises what\n"
               "spill_from_json raises for that text.")},
    {"close", pool_close, METH_NOARGS,
     PyDoc_STR("close()\n--\n\nStops the threads and drops what was not taken; a take that waits\n"
               "meanwhile raises ValueError. Closing again does nothing.")},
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
