#ifndef FRAMEWORK_EXCEPTIONS_UNHANDLEDEXCEPTION_HH
#define FRAMEWORK_EXCEPTIONS_UNHANDLEDEXCEPTION_HH

#include <string>

#include "framework/exceptions/ZOLTExceptionBase.hh"

namespace ZOLT {

/// Something not derived from std::exception was thrown beneath a module.
class UnhandledException : public ZOLTExceptionBase {
 public:
  explicit UnhandledException(const std::string& name) : ZOLTExceptionBase(name) {}

 protected:
  const char* _what() const noexcept override;
};

}  // namespace ZOLT

#endif
