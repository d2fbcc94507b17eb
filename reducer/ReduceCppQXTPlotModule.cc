// The Python 3 entry of the extension module _ReduceCppQXTPlot.
#include <Python.h>

#include "framework/PyWrapReduceBase.hh"
#include "reducer/ReduceCppQXTPlot.hh"

PyMODINIT_FUNC PyInit__ReduceCppQXTPlot(void) {
  typedef ZOLT::PyWrapReduceBase<ZOLT::ReduceCppQXTPlot> Wrapper;
  Wrapper::PyWrapReduceBaseModInit("ReduceCppQXTPlot", "", "", "", "");
  return Wrapper::take_module();
}
