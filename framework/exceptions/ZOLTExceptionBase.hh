#ifndef FRAMEWORK_EXCEPTIONS_ZOLTEXCEPTIONBASE_HH
#define FRAMEWORK_EXCEPTIONS_ZOLTEXCEPTIONBASE_HH

#include <exception>
#include <string>

namespace ZOLT {

/// Base of the converter exceptions: they carry only the name of the converter
/// or module that raised them and compose a fixed sentence around it.
/// what() is shared by every subclass; only _what() differs.
class ZOLTExceptionBase : public std::exception {
 public:
  explicit ZOLTExceptionBase(const std::string& name) : _name(name) {}
  ~ZOLTExceptionBase() noexcept override {}

  /// The sentence composed by _what(); valid as long as the exception.
  const char* what() const noexcept override { return _what(); }

 protected:
  /// "A ZOLTException was thrown by '<name>'".
  virtual const char* _what() const noexcept;
  /// Composes text into the buffer that _what() hands out.
  const char* _compose(const char* prefix, const char* suffix) const noexcept;

  std::string _name;

 private:
  mutable std::string _text;
};

}  // namespace ZOLT

#endif
