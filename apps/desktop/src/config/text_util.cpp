// Text helpers: shortest float text, quoted texts. Tested through tests/config/schema_test.cpp.
#include "text_util.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

namespace orvek::config::detail {

// Writes floats and quoted strings in the exact text forms the configuration uses. shortest_float
// asks std::to_chars for the shortest digits, then places the decimal point itself, because the
// plain and exponent ranges differ from the library's own layout. quote_text makes one pass over
// the bytes: first the short escapes, then bytes copied as they are, and last the numeric escapes
// of the chosen style.
std::string shortest_float(float value) {
  if (value == 0.0f) return std::signbit(value) ? "-0.0" : "0.0";
  // The shortest digits and their decimal exponent: "d.ddde-XX".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const auto e_at = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, e_at)) {
    if (ch != '.') digits.push_back(ch);
  }
  int exponent = 0;
  // from_chars reads a '-' but refuses a '+', so the plus sign in "e+20" is stepped over.
  std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);

  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;          // digits before the decimal point
  const int last = exponent - length + 1;  // decimal exponent of the last digit
  std::string out = std::signbit(value) ? "-" : "";
  // A whole number: 100 has digits "1", point 3 and last 2, so two zeros and ".0" are added.
  // 1.5e20 has point 21 and goes to the exponent form.
  if (last >= 0 && point <= 13) {
    out += digits + std::string(static_cast<std::size_t>(point - length), '0') + ".0";
  } else if (point > 0 && point <= 13) {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  } else if (point > -6 && point <= 0) {
    // 0.001 has point -2, which puts two zeros before the digit. 1e-7 has point -6 and falls to
    // the last branch.
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else {
    out += digits.substr(0, 1);
    if (length > 1) out += "." + digits.substr(1);
    out += fmt::format("e{}", point - 1);
  }
  return out;
}

std::string quote_text(std::string_view text, QuoteStyle style) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char ch : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and be taken for control
    // characters.
    const auto u = static_cast<unsigned char>(ch);
    const char* short_form = nullptr;
    switch (ch) {
      case '"':
        short_form = "\\\"";
        break;
      case '\\':
        short_form = "\\\\";
        break;
      case '\n':
        short_form = "\\n";
        break;
      case '\r':
        short_form = "\\r";
        break;
      case '\t':
        short_form = "\\t";
        break;
      case '\b':
        short_form = style == QuoteStyle::Message ? nullptr : "\\b";
        break;
      case '\f':
        short_form = style == QuoteStyle::Message ? nullptr : "\\f";
        break;
      case '\0':
        short_form = style == QuoteStyle::Message ? "\\0" : nullptr;
        break;
      default:
        break;
    }
    if (short_form != nullptr) {
      out += short_form;
      continue;
    }
    if (u >= 0x20 && (u != 0x7f || style == QuoteStyle::Json)) {
      out.push_back(ch);
      continue;
    }
    switch (style) {
      case QuoteStyle::Json:
        out += fmt::format("\\u{:04x}", u);
        break;
      case QuoteStyle::Toml:
        out += fmt::format("\\u{:04X}", u);
        break;
      case QuoteStyle::Message:
        // Doubled braces are how fmt writes literal ones.
        out += fmt::format("\\u{{{:x}}}", u);
        break;
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace orvek::config::detail
