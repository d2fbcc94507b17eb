#include "converter/tests/PythonTestSupport.hh"

#include <gtest/gtest.h>

#include <stdexcept>

#include "converter/PyCausedError.hh"
#include "core/util/Exception.hh"

// The embedded interpreter is never finalised (extension modules do not
// survive it well), so what it holds at exit is not ours to report when the
// tests run under LeakSanitizer. Leaks of our own Python references are
// caught by the reference-count checks instead.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpython3"; }

namespace qxt_test {

namespace {

// One embedded interpreter for the whole test program, with the build's
// Python folder (where the ROOT module lands) on sys.path.
class PythonEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    Py_Initialize();
    exec("import sys\nsys.path.insert(0, '" QXT_PYTHON_DIR "')\n");
  }
};

const ::testing::Environment* const kPythonEnvironment =
    ::testing::AddGlobalTestEnvironment(new PythonEnvironment);

PyObject* main_dict() { return PyModule_GetDict(PyImport_AddModule("__main__")); }

[[noreturn]] void python_failed(const std::string& what) {
  PyErr_Print();
  ADD_FAILURE() << "Python failed on: " << what;
  throw std::runtime_error("Python failed on: " + what);
}

}  // namespace

void exec(const std::string& code) {
  ZOLT::PyOwnedRef result(PyRun_String(code.c_str(), Py_file_input, main_dict(), main_dict()));
  if (!result) python_failed(code);
}

ZOLT::PyOwnedRef eval(const std::string& expression) {
  ZOLT::PyOwnedRef result(
      PyRun_String(expression.c_str(), Py_eval_input, main_dict(), main_dict()));
  if (!result) python_failed(expression);
  return result;
}

bool import_root() {
  ZOLT::PyOwnedRef root(PyImport_ImportModule("ROOT"));
  if (!root) {
    PyErr_Print();
    return false;
  }
  return PyDict_SetItemString(main_dict(), "ROOT", root.get()) == 0;
}

std::string zolt_failure(const std::function<void()>& call) {
  try {
    call();
  } catch (const ZOLT::Exception& exc) {
    EXPECT_EQ(exc.GetErrorLevel(), ZOLT::Exception::recoverable);
    return exc.GetLocation() + "|" + exc.GetMessage();
  } catch (const std::exception& exc) {
    return std::string("other exception: ") + exc.what();
  }
  return "no exception";
}

std::string any_failure(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& exc) {
    return exc.what();
  }
  return "no exception";
}

std::string raise_at_the_boundary(const std::function<void()>& call) {
  PyDict_SetItemString(main_dict(), "raised", Py_None);
  try {
    call();
  } catch (const std::exception& exc) {
    EXPECT_FALSE(PyErr_Occurred()) << "a Python error was left pending";
    ZOLT::set_python_error(PyExc_RuntimeError, exc);
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value) PyDict_SetItemString(main_dict(), "raised", value);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    return exc.what();
  }
  return "no exception";
}

bool holds(const std::string& expression) {
  const int truth = PyObject_IsTrue(eval(expression).get());
  if (truth < 0) python_failed(expression);
  return truth == 1;
}

}  // namespace qxt_test
