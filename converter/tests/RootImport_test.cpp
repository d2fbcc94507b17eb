// The import of ROOT by the first wrapping. It is a program of its own: the
// module is kept once an import succeeds, so the failures must come before
// any other wrapping in the process.
#include <gtest/gtest.h>

#include <string>

#include "converter/PyObjectWrapper.hh"
#include "converter/tests/PythonTestSupport.hh"

namespace {

using qxt_test::exec;

const char kLocation[] = "PyObjectWrapper::wrap_root_object_proxy<ZOLT::ImageData>";

void expect_import_fails(const char* check) {
  ZOLT::ImageData record;
  const std::string what = qxt_test::raise_at_the_boundary([&] {
    Py_XDECREF(ZOLT::PyObjectWrapper::wrap_root_object_proxy(&record, "ZOLT::ImageData"));
  });
  EXPECT_EQ(what, std::string(kLocation) + ": Failed to import ROOT");
  EXPECT_TRUE(qxt_test::holds(check)) << check;
}

// A failed first import used to be kept for the rest of the process (a Ctrl-C
// landing in it was enough), and its error was dropped.
TEST(RootImport, AFailedImportIsTriedAgainAndPythonsErrorGoesWithTheFailure) {
  exec(
      "import sys\n"
      "assert 'ROOT' not in sys.modules\n"
      "class Interrupting:\n"
      "    def find_spec(self, name, path=None, target=None):\n"
      "        if name == 'ROOT':\n"
      "            raise KeyboardInterrupt\n"
      "        return None\n"
      "sys.meta_path.insert(0, Interrupting())\n");
  expect_import_fails("type(raised) is KeyboardInterrupt");

  exec("sys.meta_path.pop(0)\nsys.modules['ROOT'] = None\n");
  expect_import_fails(
      "type(raised) is RuntimeError and isinstance(raised.__cause__, ModuleNotFoundError) and "
      "str(raised) == 'PyObjectWrapper::wrap_root_object_proxy<ZOLT::ImageData>: "
      "Failed to import ROOT'");

  exec("del sys.modules['ROOT']\n");
  PyObject* proxy = ZOLT::PyObjectWrapper::wrap_root_object_proxy(new ZOLT::ImageData(),
                                                                  "ZOLT::ImageData");
  ASSERT_NE(proxy, nullptr);
  Py_DECREF(proxy);

  // Once imported, the module is kept: a later sabotage changes nothing.
  exec("saved_root = sys.modules['ROOT']\nsys.modules['ROOT'] = None\n");
  proxy = ZOLT::PyObjectWrapper::wrap_root_object_proxy(new ZOLT::ImageData(), "ZOLT::ImageData");
  EXPECT_NE(proxy, nullptr);
  Py_XDECREF(proxy);
  exec("sys.modules['ROOT'] = saved_root\n");
  EXPECT_FALSE(PyErr_Occurred());
}

}  // namespace
