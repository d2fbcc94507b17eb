// A test-only extension module, _ThrowingReducer: the class wrapper around a
// reducer whose hooks throw what the tests ask for, so that the wrapper's
// handlers for every kind of failure can be driven from Python.
#include <Python.h>

#include <stdexcept>
#include <string>

#include "core/records/Data.hh"
#include "core/records/ImageData.hh"
#include "framework/PyWrapReduceBase.hh"
#include "framework/ReduceBase.hh"

namespace ZOLT {

class ThrowingReducer : public ReduceBase<Data, ImageData> {
 public:
  ThrowingReducer() : ReduceBase<Data, ImageData>("ThrowingReducer") {}

 private:
  // The datacards name what to throw: "int", "std", or anything else for nothing.
  void _birth(const std::string& datacards) override {
    _what = datacards;
    throw_as_told();
  }
  void _death() override { throw_as_told(); }
  void _process(Data*) override { throw_as_told(); }

  void throw_as_told() const {
    if (_what == "int") throw 42;
    if (_what == "std") throw std::runtime_error("told to throw");
  }

  std::string _what;
};

}  // namespace ZOLT

PyMODINIT_FUNC PyInit__ThrowingReducer(void) {
  typedef ZOLT::PyWrapReduceBase<ZOLT::ThrowingReducer> Wrapper;
  Wrapper::PyWrapReduceBaseModInit("ThrowingReducer", "custom class doc", "", "custom death doc",
                                   "");
  return Wrapper::take_module();
}
