#ifndef FRAMEWORK_REDUCEBASE_HH
#define FRAMEWORK_REDUCEBASE_HH

#include <Python.h>

#include <string>

#include "core/module/ModuleBase.hh"
#include "framework/IReduce.hh"

namespace ZOLT {

/// Base of every reducer: owns the output record and offers the typed and the
/// Python entry points. A concrete reducer implements _birth, _death, _process.
template <typename INPUT, typename OUTPUT>
class ReduceBase : public ModuleBase, public virtual IReduce<INPUT, OUTPUT> {
 public:
  /// Creates a new empty output record, owned by this base.
  explicit ReduceBase(const std::string& classname);
  ReduceBase(const ReduceBase&) = delete;
  ReduceBase& operator=(const ReduceBase&) = delete;
  /// Deletes the output record when owned.
  ~ReduceBase() override;

  /// Throws NullInputException(classname) for null, else calls _process.
  void process(INPUT* input) override;

  /// The Python road of one event: converts the object (any representation)
  /// to a new INPUT, runs _process, and returns a new ROOT proxy of a copy of
  /// the output record. Returns null with a RuntimeError set for every failure
  /// derived from std::exception; throws UnhandledException for anything else
  /// and ZOLT::Exception when the result cannot be wrapped.
  PyObject* process_pyobj(PyObject* py_input);

  /// The output record; owned by this base.
  OUTPUT* output_record() const { return _output_record; }

 protected:
  OUTPUT* _output_record;
  bool _owns_output_record;

 private:
  virtual void _process(INPUT* input) = 0;
};

}  // namespace ZOLT

#include "framework/ReduceBase-inl.hh"

#endif
