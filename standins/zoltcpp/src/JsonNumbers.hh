#ifndef STANDINS_ZOLTCPP_SRC_JSONNUMBERS_HH
#define STANDINS_ZOLTCPP_SRC_JSONNUMBERS_HH

#include <cstddef>
#include <string_view>

namespace JsonWrapper {

/// Numbers of at most this many characters are read by simdjson's own
/// get_double, which is exact for them: they hold at most 19 digits before
/// the exponent and 18 in it. Longer ones are read by ReadNumber.
const std::size_t kShortNumber = 20;

/// The length of the run of characters a JSON number is written with
/// ("0-9", "+", "-", ".", "e", "E") at the start of text.
std::size_t NumberRunLength(const char* text, std::size_t size);

/// Reads a JSON number, the whole of token, at its correctly rounded double,
/// whatever the number of digits before the exponent or in it. False when
/// token is not a number of JSON's grammar, or when it rounds beyond the
/// largest double (as simdjson, the value is refused rather than made
/// infinite); a number below the smallest subnormal reads as a zero of its
/// sign, as every correctly rounding reader has it.
bool ReadNumber(std::string_view token, double* value);

}  // namespace JsonWrapper

#endif
