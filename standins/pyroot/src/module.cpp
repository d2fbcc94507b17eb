/*
 * Fills the ROOT extension module by passing one module object through four registration
 * functions.
 */
#include "register.h"

PYBIND11_MODULE(ROOT, root) {
  root.doc() = "Python bindings of the ROOT stand-in and the framework's records (as PyROOT).";
  pyroot::register_root_classes(root);
  pyroot::register_records(root);
  pyroot::register_tpython_api(root);
  pyroot::register_test_hooks(root);
}
