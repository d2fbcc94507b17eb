/*
 * Implements printf-style formatting, prefix and suffix tests, searching and case conversion on
 * the text in fData. Format and Form both pass their variadic arguments to FormatV and end the
 * list on the exception path too.
 */
#include "TString.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>

namespace {

// Formats into a std::string of whatever length the text needs: a first pass measures, a second writes.
std::string FormatV(const char* fmt, va_list args) {
  if (!fmt) return std::string();
  va_list measure;
  // vsnprintf uses up the list it is given, so the measuring pass works on a copy and args stays
  // usable for the writing pass.
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, fmt, measure);
  va_end(measure);
  if (length < 0) throw std::runtime_error(std::string("TString::Format: bad format: ") + fmt);
  // The extra byte holds the terminating null that vsnprintf writes: "abc" needs 4 bytes and is
  // then cut back to 3.
  std::string text(size_t(length) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), fmt, args);
  text.resize(size_t(length));
  return text;
}

}  // namespace

TString TString::Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  TString result;
  try {
    result.fData = FormatV(fmt, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
  return result;
}

void TString::Form(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  try {
    fData = FormatV(fmt, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

Bool_t TString::BeginsWith(const char* s) const {
  const std::string prefix(s ? s : "");
  return fData.compare(0, prefix.size(), prefix) == 0;
}

Bool_t TString::EndsWith(const char* s) const {
  const std::string suffix(s ? s : "");
  return fData.size() >= suffix.size() && fData.compare(fData.size() - suffix.size(), suffix.size(), suffix) == 0;
}

Ssiz_t TString::Index(const char* s, Ssiz_t start) const {
  // A negative start counts as 0, and a failed search gives -1.
  if (start < 0) start = 0;
  const size_t at = fData.find(s ? s : "", size_t(start));
  return at == std::string::npos ? -1 : Ssiz_t(at);
}

TString& TString::ToLower() {
  // The parameter is unsigned char because std::tolower is undefined for the negative values a
  // plain char can hold.
  std::transform(fData.begin(), fData.end(), fData.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return *this;
}

TString& TString::ToUpper() {
  std::transform(fData.begin(), fData.end(), fData.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return *this;
}
