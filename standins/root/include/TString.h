// TString: ROOT's string class, over std::string.
#ifndef ROOT_TString
#define ROOT_TString

#include <string>

#include "Rtypes.h"

// Wraps a std::string so that it converts implicitly from and to a C string. Construction,
// appending, comparison and Contains read a null pointer as empty text. The + operators go through
// += and the != operators through ==, so they follow the same rule.
class TString {
 public:
  TString() = default;
  TString(const char* s) : fData(s ? s : "") {}
  TString(const std::string& s) : fData(s) {}
  TString(char c) : fData(1, c) {}

  // printf-style formatting of any length; throws std::runtime_error on a bad format.
  static TString Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
  // Replaces the contents with the printf-style formatted text.
  void Form(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

  // The pointer belongs to this string: it goes stale once the string is changed or destroyed, so
  // don't keep one taken from a temporary such as a + b.
  const char* Data() const { return fData.c_str(); }
  operator const char*() const { return fData.c_str(); }
  Ssiz_t Length() const { return Ssiz_t(fData.size()); }
  Bool_t IsNull() const { return fData.empty(); }
  // An empty or null s is found at position 0, so the answer is then true even for an empty
  // string.
  Bool_t Contains(const char* s) const { return fData.find(s ? s : "") != std::string::npos; }
  Bool_t BeginsWith(const char* s) const;
  Bool_t EndsWith(const char* s) const;
  // Position of the first occurrence of s at or after start, -1 when absent.
  Ssiz_t Index(const char* s, Ssiz_t start = 0) const;
  TString& ToLower();
  TString& ToUpper();
  // No bounds check: i must lie in 0 to Length() - 1 for writing, as a negative i turns into a
  // huge size_t.
  char& operator[](Ssiz_t i) { return fData[size_t(i)]; }
  char operator[](Ssiz_t i) const { return fData[size_t(i)]; }

  TString& operator+=(const TString& s) { fData += s.fData; return *this; }
  TString& operator+=(const char* s) { fData += (s ? s : ""); return *this; }
  TString& operator+=(char c) { fData += c; return *this; }

  friend bool operator==(const TString& a, const TString& b) { return a.fData == b.fData; }
  friend bool operator==(const TString& a, const char* b) { return a.fData == (b ? b : ""); }
  friend bool operator==(const char* a, const TString& b) { return b == a; }
  friend bool operator!=(const TString& a, const TString& b) { return !(a == b); }
  friend bool operator!=(const TString& a, const char* b) { return !(a == b); }
  friend bool operator!=(const char* a, const TString& b) { return !(b == a); }
  friend bool operator<(const TString& a, const TString& b) { return a.fData < b.fData; }
  // The by-value a is a copy, so appending to it leaves the caller's string alone.
  friend TString operator+(TString a, const TString& b) { return a += b; }
  friend TString operator+(TString a, const char* b) { return a += b; }
  friend TString operator+(const char* a, const TString& b) { return TString(a) += b; }

 private:
  std::string fData;
};

#endif
