#ifndef PYROOT_SRC_REGISTER_H
#define PYROOT_SRC_REGISTER_H

#include <pybind11/pybind11.h>

namespace pyroot {

/// gROOT and the ROOT classes (histograms, axes, pads, canvases, legends...).
void register_root_classes(pybind11::module_& root);
/// The submodule ROOT.ZOLT: the framework's records and JSON helpers.
/// Needs the ROOT classes registered first (records refer to canvases and vectors).
void register_records(pybind11::module_& root);
/// ROOT.AddressOf, ROOT.MakeNullPointer and the capsule ROOT._tpython_api.
void register_tpython_api(pybind11::module_& root);
/// ROOT._testing: hooks that let the tests reach libTPython as C++ code does.
void register_test_hooks(pybind11::module_& root);

}  // namespace pyroot

#endif
