#include "core/util/Exception.hh"

#include <utility>

namespace ZOLT {

namespace {

// what() must not allocate, so the text is kept as a C buffer made up front.
// Returns null when out of memory; what() then answers "".
char* duplicate_text(const std::string& text) {
  char* buffer = static_cast<char*>(std::malloc(text.size() + 1));
  if (buffer) std::memcpy(buffer, text.c_str(), text.size() + 1);
  return buffer;
}

}  // namespace

Exception::Exception(exceptionLevel level, std::string message, std::string location)
    : _message(std::move(message)),
      _location(std::move(location)),
      _description(_location + ": " + _message),
      _what(duplicate_text(_description)),
      _level(level) {}

Exception::Exception(const Exception& other)
    : std::exception(other),
      _message(other._message),
      _location(other._location),
      _description(other._description),
      _what(duplicate_text(other._description)),
      _level(other._level) {}

Exception& Exception::operator=(const Exception& other) {
  if (this == &other) return *this;
  // Build the new buffer before releasing the old one so a failed copy of the
  // strings leaves this exception unchanged.
  char* what = duplicate_text(other._description);
  try {
    _message = other._message;
    _location = other._location;
    _description = other._description;
  } catch (...) {
    std::free(what);
    throw;
  }
  std::free(_what);
  _what = what;
  _level = other._level;
  return *this;
}

}  // namespace ZOLT
