#ifndef FRAMEWORK_EXCEPTIONS_NULLINPUTEXCEPTION_HH
#define FRAMEWORK_EXCEPTIONS_NULLINPUTEXCEPTION_HH

#include <string>

#include "framework/exceptions/ZOLTExceptionBase.hh"

namespace ZOLT {

/// A converter or module was handed a null pointer.
class NullInputException : public ZOLTExceptionBase {
 public:
  explicit NullInputException(const std::string& name) : ZOLTExceptionBase(name) {}

 protected:
  /// "The input to '<name>' was a null pointer".
  const char* _what() const noexcept override;
};

}  // namespace ZOLT

#endif
