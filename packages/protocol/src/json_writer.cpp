// See json_writer.h.
#include "json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace orvek::protocol::detail {

// Gets the digits by taking apart the scientific text of to_chars: 1234.5 is printed as
// "1.2345e+03", which yields digits "12345" and exp10 3. Both number writers below place the
// decimal point themselves from this pair.
void shortest_digits(double value, std::string& digits, int& exp10) {
  char buf[40];
  // Scientific form with no precision: the shortest digits that round-trip.
  auto result = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(result.ptr - buf));
  std::size_t e = text.find('e');
  digits.assign(1, text[0]);
  // With a single digit there is no point and 'e' sits at index 1, as in "5e-07". Otherwise the
  // fraction starts at index 2, after the point.
  if (e > 1) digits.append(text.substr(2, e - 2));
  std::string_view exponent = text.substr(e + 1);
  bool negative = exponent.front() == '-';
  // The sign has to go because from_chars does not accept a leading '+'.
  exponent.remove_prefix(1);  // to_chars always writes a sign
  int magnitude = 0;
  std::from_chars(exponent.data(), exponent.data() + exponent.size(), magnitude);
  exp10 = negative ? -magnitude : magnitude;
}

void append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // signbit also sees the sign of negative zero, which a comparison with 0 would miss, so -0.0 is
  // written as "-0.0".
  if (std::signbit(value)) out += '-';
  if (value == 0) {
    out += "0.0";
    return;
  }
  std::string digits;
  int exp10 = 0;
  shortest_digits(value, digits, exp10);
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // 10^(kk-1) <= |value| < 10^kk
  // Zeros needed after the digits to reach the units place. Negative means that the point falls
  // inside or before the digits.
  const int k = kk - length;
  // Whole values below 1e16. For 1e15 the digits are "1", kk is 16 and k is 15, so fifteen zeros
  // and ".0" follow. 1e16 has kk 17 and falls through to the exponent form.
  if (0 <= k && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    // The point falls inside the digits: 123.45 has digits "12345" and kk 3, giving "123", the
    // point and "45".
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    // Small values down to 1e-5: there kk is -4, so four zeros go between "0." and "1". 1e-6 has
    // kk -5 and takes the exponent form.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // kk - 1 is exp10 again. std::to_string adds neither a plus sign nor padding, hence "1e16" and
    // "1.5e-7".
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

// Unlike append_double this has no exponent form, so very large or small values become long
// strings, and non-finite values are named instead of becoming null.
std::string display_double(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out = std::signbit(value) ? "-" : "";
  if (value == 0) return out + "0.0";
  std::string digits;
  int exp10 = 0;
  shortest_digits(value, digits, exp10);
  const int length = static_cast<int>(digits.size());
  // No digit lies after the point. 100 has digits "1" and exp10 2, so two zeros are added before
  // ".0".
  if (exp10 >= length - 1) {
    out += digits;
    out.append(static_cast<std::size_t>(exp10 - (length - 1)), '0');
    out += ".0";
  } else if (exp10 >= 0) {
    out.append(digits, 0, static_cast<std::size_t>(exp10 + 1));
    out += '.';
    out.append(digits, static_cast<std::size_t>(exp10 + 1));
  } else {
    out += "0.";
    // 1e-7 has exp10 -7, so six zeros stand between the point and the first digit.
    out.append(static_cast<std::size_t>(-exp10 - 1), '0');
    out += digits;
  }
  return out;
}

namespace {

template <typename Int>
void append_integer(std::string& out, Int value) {
  // The longest 64-bit value takes 20 characters with its sign, so to_chars cannot run out of room
  // and its error code needs no check.
  char buf[24];
  auto result = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, result.ptr);
}

std::expected<void, std::string> append_text(std::string& out, const std::string& text) {
  if (!orvek::text::is_valid_utf8(text)) return std::unexpected(std::string("string is not valid UTF-8"));
  append_json_string(out, text);
  return {};
}

}  // namespace

// Recurses once per nesting level, so stack use grows with the depth of the value. The first
// failure returns at once and leaves the text written so far in `out`.
std::expected<void, std::string> append_json_value(std::string& out, const Json& value) {
  using Type = Json::value_t;
  switch (value.type()) {
    case Type::null:
      out += "null";
      return {};
    case Type::boolean:
      out += value.get<bool>() ? "true" : "false";
      return {};
    case Type::number_integer:
      append_integer(out, value.get<std::int64_t>());
      return {};
    case Type::number_unsigned:
      append_integer(out, value.get<std::uint64_t>());
      return {};
    case Type::number_float:
      append_double(out, value.get<double>());
      return {};
    case Type::string:
      return append_text(out, *value.get_ptr<const std::string*>());
    case Type::array: {
      out += '[';
      bool first = true;
      for (const Json& element : value) {
        if (!first) out += ',';
        first = false;
        if (auto ok = append_json_value(out, element); !ok) return ok;
      }
      out += ']';
      return {};
    }
    case Type::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (auto ok = append_text(out, it.key()); !ok) return ok;
        out += ':';
        if (auto ok = append_json_value(out, it.value()); !ok) return ok;
      }
      out += '}';
      return {};
    }
    case Type::binary: {
      const Json::binary_t& bytes = value.get_binary();
      // Only binary values tagged by raw_json pass. Their bytes are copied as they stand, with no
      // parsing or escaping, so they must already be JSON text. Other binary values reach the
      // error at the end.
      if (!bytes.has_subtype() || bytes.subtype() != kRawJsonSubtype) break;
      out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      return {};
    }
    case Type::discarded:
      break;
  }
  return std::unexpected(std::string("value has no JSON form"));
}

std::size_t json_size_hint(const Json& value) {
  using Type = Json::value_t;
  switch (value.type()) {
    case Type::string:
      return value.get_ptr<const std::string*>()->size() + 2;
    case Type::array: {
      std::size_t n = 2;
      for (const Json& element : value) n += json_size_hint(element) + 1;
      return n;
    }
    case Type::object: {
      std::size_t n = 2;
      // The 4 covers the key's two quotes, the colon and a comma. {"a":"bc"} is estimated at 2 + 1
      // + 4 + 4 = 11 bytes and takes 10, as the last member has no comma.
      for (auto it = value.begin(); it != value.end(); ++it) n += it.key().size() + 4 + json_size_hint(it.value());
      return n;
    }
    case Type::binary:
      return value.get_binary().size();
    default:
      return 8;  // a number, true, false or null: a guess
  }
}

// Compact JSON text laid out with two spaces per level, one member or
// element per line, ": " after keys, "{}" and "[]" for empty containers.
std::string indented(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() + compact.size() / 2);
  int depth = 0;
  // Reads `depth` by reference, so callers must change the depth before calling it.
  auto new_line = [&] {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(2 * depth), ' ');
  };
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (in_string) {
      out.push_back(c);
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out.push_back(c);
        break;
      case '{':
      case '[':
        out.push_back(c);
        // Looks only at the very next byte, so an empty container is recognised only if the input
        // has no white space between its brackets.
        if (i + 1 < compact.size() && compact[i + 1] == (c == '{' ? '}' : ']')) {
          out.push_back(compact[++i]);
        } else {
          ++depth;
          new_line();
        }
        break;
      case '}':
      case ']':
        // Lowered before the line break, so that the closing bracket lines up with the line that
        // opened it.
        --depth;
        new_line();
        out.push_back(c);
        break;
      case ',':
        out.push_back(c);
        new_line();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace orvek::protocol::detail
