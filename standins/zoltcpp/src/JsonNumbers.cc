#include "standins/zoltcpp/src/JsonNumbers.hh"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

// std::from_chars rounds correctly however long the token is (libstdc++
// implements it with fast_float and a big-decimal fallback) and does not
// depend on the locale, which strtod does. It accepts more than JSON does
// ("1.", ".5", "inf"), so the grammar is checked here first.

namespace JsonWrapper {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_digits(std::string_view text, std::size_t i) {
  while (i < text.size() && is_digit(text[i])) ++i;
  return i;
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, the whole of token.
bool follows_json_grammar(std::string_view token) {
  std::size_t i = 0;
  if (i < token.size() && token[i] == '-') ++i;
  if (i == token.size() || !is_digit(token[i])) return false;
  i = token[i] == '0' ? i + 1 : skip_digits(token, i);
  if (i < token.size() && token[i] == '.') {
    if (++i == token.size() || !is_digit(token[i])) return false;
    i = skip_digits(token, i);
  }
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (i == token.size() || !is_digit(token[i])) return false;
    i = skip_digits(token, i);
  }
  return i == token.size();
}

// For a number of JSON's grammar whose digits are not all zero: whether its
// magnitude is below 1, from the place of its first non-zero digit and its
// exponent (read up to a bound far beyond any double's).
bool magnitude_below_one(std::string_view token) {
  std::size_t i = token[0] == '-' ? 1 : 0;
  const std::size_t integer_end = skip_digits(token, i);
  std::int64_t place = 0;  // the power of ten of the first non-zero digit
  if (token[i] != '0') {
    place = static_cast<std::int64_t>(integer_end - i) - 1;
  } else {
    std::size_t first = integer_end + 1;  // after the point; the digits are not all zero
    while (first < token.size() && token[first] == '0') ++first;
    place = -static_cast<std::int64_t>(first - integer_end);
  }
  const std::size_t exponent_mark = token.find_first_of("eE");
  std::int64_t exponent = 0;
  if (exponent_mark != std::string_view::npos) {
    std::size_t k = exponent_mark + 1;
    const bool negative = token[k] == '-';
    if (token[k] == '+' || token[k] == '-') ++k;
    const std::int64_t bound = std::int64_t(1) << 40;
    for (; k < token.size() && exponent < bound; ++k) exponent = exponent * 10 + (token[k] - '0');
    if (negative) exponent = -exponent;
  }
  return place + exponent < 0;
}

}  // namespace

std::size_t NumberRunLength(const char* text, std::size_t size) {
  std::size_t i = 0;
  while (i < size) {
    const char c = text[i];
    if (!is_digit(c) && c != '-' && c != '+' && c != '.' && c != 'e' && c != 'E') break;
    ++i;
  }
  return i;
}

bool ReadNumber(std::string_view token, double* value) {
  if (!follows_json_grammar(token)) return false;
  double read = 0.;
  const std::from_chars_result result =
      std::from_chars(token.data(), token.data() + token.size(), read);
  if (result.ec == std::errc() && result.ptr == token.data() + token.size()) {
    if (!std::isfinite(read)) return false;
    *value = read;
    return true;
  }
  // Out of range is beyond the largest double or below half the smallest
  // subnormal; only the second has a value.
  if (result.ec != std::errc::result_out_of_range || !magnitude_below_one(token)) return false;
  *value = token[0] == '-' ? -0. : 0.;
  return true;
}

}  // namespace JsonWrapper
