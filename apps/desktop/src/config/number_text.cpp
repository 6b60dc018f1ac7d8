// Number and text forms of the reading rules. Tested by tests/config/reading_test.cpp.
#include "number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <fmt/format.h>

namespace orvek::config::detail {
namespace {

// Turns configuration text into numbers and numbers into text or narrower types, with the edge
// cases settled here instead of being left to the library. The parsers take off a leading sign,
// check the characters themselves, and only then call std::from_chars, which must consume the
// whole text. A bad form, or an integer out of range, gives nullopt; a float out of range becomes
// an infinity or zero. No function keeps state.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only `a` is folded, so `b` must already be in lower case; a capital letter in `b` could never
// match.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::int64_t> parse_i64(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // std::from_chars accepts a '-' of its own, so without this check "+-5" would pass as -5.
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
  }
  // Parse with the sign so that the minimum value fits.
  std::string buf = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t value = 0;
  auto res = std::from_chars(buf.data(), buf.data() + buf.size(), value);
  if (res.ec != std::errc() || res.ptr != buf.data() + buf.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  std::string_view digits = text;
  // A '-' is not taken off, so even "-0" fails the digit check below.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
  }
  std::uint64_t value = 0;
  auto res = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (res.ec != std::errc() || res.ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_f64(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (iequals(body, "inf") || iequals(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // digits [ '.' digits ] [ (e|E) [sign] digits ], with a digit somewhere in the mantissa.
  std::size_t i = 0;
  // Counted on both sides of the point: "5." and ".5" pass, while "." and ".e3" do not.
  std::size_t mantissa_digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  double value = 0.0;
  auto res = std::from_chars(body.data(), body.data() + body.size(), value);
  if (res.ptr != body.data() + body.size()) return std::nullopt;
  // from_chars leaves `value` untouched in this case, so 1e400 and 1e-400 look alike until strtod
  // tells them apart.
  if (res.ec == std::errc::result_out_of_range) {
    // Beyond the double range: strtod gives the correctly rounded infinity or zero.
    const std::string copy(body);
    value = std::strtod(copy.c_str(), nullptr);
  } else if (res.ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::string plain_double(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Wide enough for the small end of the range, where -5e-324 alone takes 327 characters in fixed
  // form.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

std::uint64_t saturating_u64(double value) {
  if (std::isnan(value) || value <= 0.0) return 0;
  const double r = std::round(value);
  // The constant is 2^64, which a double holds exactly. Casting that much or more to uint64_t is
  // undefined, so the rounded value is tested before the cast.
  if (r >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

float narrow_to_f32(double value) {
  // Half a unit in the last place above the largest float still rounds down to it.
  const double limit = static_cast<double>(std::numeric_limits<float>::max()) + std::ldexp(1.0, 103);
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  // Floats at the top of the range are 2^104 apart, so `limit` lies halfway to 2^128. The tie goes
  // to infinity under round to even, hence >= and not >.
  if (value >= limit) return std::numeric_limits<float>::infinity();
  if (value <= -limit) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

}  // namespace orvek::config::detail
