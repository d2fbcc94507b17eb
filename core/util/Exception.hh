#ifndef CORE_UTIL_EXCEPTION_HH
#define CORE_UTIL_EXCEPTION_HH

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace ZOLT {

/// The framework's general exception: a level, a message and the location
/// ("Class::operation") that threw it. what() reads "<location>: <message>".
/// Thrown by value, caught by reference.
class Exception : public std::exception {
 public:
  enum exceptionLevel { recoverable = 0, nonRecoverable = 1 };

  /// Composes the what() text from the message and the location (core library).
  Exception(exceptionLevel level, std::string message, std::string location);
  Exception(const Exception& other);
  Exception& operator=(const Exception& other);
  ~Exception() noexcept override { std::free(_what); }

  const char* what() const noexcept override { return _what ? _what : ""; }

  const std::string& GetMessage() const { return _message; }
  const std::string& GetLocation() const { return _location; }
  exceptionLevel GetErrorLevel() const { return _level; }

 private:
  std::string _message;
  std::string _location;
  std::string _description;  // the composed text, owned again as a C buffer below
  char* _what;
  exceptionLevel _level;
};

}  // namespace ZOLT

#endif
