#include "framework/exceptions/NullInputException.hh"
#include "framework/exceptions/UnhandledException.hh"
#include "framework/exceptions/ZOLTExceptionBase.hh"

namespace ZOLT {

// The text is composed anew on each call into a member, so the pointer handed
// out stays valid for as long as the exception object does.
const char* ZOLTExceptionBase::_compose(const char* prefix, const char* suffix) const noexcept {
  try {
    _text = prefix;
    _text += _name;
    _text += suffix;
  } catch (...) {
    return prefix;  // out of memory: the fixed part still says what happened
  }
  return _text.c_str();
}

const char* ZOLTExceptionBase::_what() const noexcept {
  return _compose("A ZOLTException was thrown by '", "'");
}

const char* NullInputException::_what() const noexcept {
  return _compose("The input to '", "' was a null pointer");
}

const char* UnhandledException::_what() const noexcept {
  return _compose("An unhandled exception was thrown by '",
                  "' which was not of type 'Exception' or deriving from 'std::exception'");
}

}  // namespace ZOLT
