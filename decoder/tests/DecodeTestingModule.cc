// _qxt_decode_testing: what the Python tests of the decoder compare it with.
// Each function returns the dump of a Data (dump_data), so that two decoders
// can be compared field for field from Python.
#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "TPyReturn.h"
#include "TPython.h"
#include "converter/PyObjectWrapper.hh"
#include "decoder/SpillDecoder.hh"
#include "decoder/tests/DataDump.hh"
#include "standins/zoltcpp/tests/SpillJsonCases.hh"

namespace py = pybind11;

namespace {

// The text as process(text) converts it, through PyObjectWrapper and the
// framework's chain; its failures raise RuntimeError with the exception's text.
std::string chain_dump(py::handle text) {
  std::unique_ptr<ZOLT::Data> data;
  try {
    data.reset(ZOLT::PyObjectWrapper::unwrap_pyobject(text.ptr()));
  } catch (const std::exception& error) {
    PyErr_Clear();  // a failing json.dumps may leave its error behind
    throw std::runtime_error(error.what());
  }
  return ZOLT::dump_data(*data);
}

// The fast lane alone on the whole text (bytes, or a str as UTF-8); None when
// it declines.
py::object fast_dump(py::bytes text) {
  const std::unique_ptr<ZOLT::Data> data = ZOLT::try_decode_spill(std::string(text));
  if (!data) return py::none();
  return py::str(ZOLT::dump_data(*data));
}

std::string proxy_dump(py::handle proxy) {
  if (!TPython::ObjectProxy_Check(proxy.ptr())) throw py::type_error("not a ROOT proxy");
  const TPyReturn held(proxy.inc_ref().ptr());
  const ZOLT::Data* data = static_cast<ZOLT::Data*>(static_cast<void*>(held));
  if (!data) throw py::value_error("a null proxy");
  return ZOLT::dump_data(*data);
}

}  // namespace

PYBIND11_MODULE(_qxt_decode_testing, module) {
  module.doc() = "Test hooks of qxt_decode; not part of its interface.";
  module.def("chain_dump", &chain_dump, py::arg("text"),
             "The dump of the Data process(text) converts text to; RuntimeError as process raises.");
  module.def("fast_dump", &fast_dump, py::arg("text"),
             "The dump of the Data the fast lane gives for the bytes, or None when it declines.");
  module.def("proxy_dump", &proxy_dump, py::arg("proxy"), "The dump of the Data a ROOT.ZOLT.Data proxy holds.");
  module.def(
      "spill_json_cases",
      [] {
        py::list cases;
        cases.append(py::make_tuple("example", ZOLT::spill_json_cases::example_spill()));
        for (const auto& c : ZOLT::spill_json_cases::wrong_type_cases())
          cases.append(py::make_tuple(c.name, c.json));
        return cases;
      },
      "(name, text) of the spill-JSON cases the converter's tests use: the example, and "
      "each member of the wrong type.");
}
