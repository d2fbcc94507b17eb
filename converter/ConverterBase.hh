#ifndef CONVERTER_CONVERTERBASE_HH
#define CONVERTER_CONVERTERBASE_HH

#include <string>

#include "converter/IConverter.hh"
#include "framework/exceptions/NullInputException.hh"

namespace ZOLT {

/// Owns the null-input rule and the converter's name; a concrete converter
/// supplies only _convert and passes its fixed name to this constructor.
template <typename In, typename Out>
class ConverterBase : public IConverter<In, Out> {
 public:
  explicit ConverterBase(std::string name) : _name(std::move(name)) {}
  ~ConverterBase() override {}

  Out* operator()(const In* in) const override { return convert(in); }

  /// Throws NullInputException(name) for null, else returns _convert(in).
  /// Whatever _convert throws reaches the caller unchanged.
  Out* convert(const In* in) const override {
    if (!in) throw NullInputException(_name);
    return _convert(in);
  }

  const std::string& name() const { return _name; }

 protected:
  /// The conversion itself; in is never null.
  virtual Out* _convert(const In* in) const = 0;

 private:
  const std::string _name;
};

}  // namespace ZOLT

#endif
