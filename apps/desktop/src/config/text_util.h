// Small text helpers of the configuration module (internal): its float and
// quoting forms. Trimming and UTF-8 checks come from orvek/text/text.h.
// Tested through tests/config/schema_test.cpp.
#pragma once

#include <string>
#include <string_view>

namespace orvek::config::detail {

// The shortest decimal text that reads back as the same 32-bit float, laid
// out as JSON views write it: plain decimals from 1e-6 up to below 1e13 (a
// whole number carries ".0"), exponent form beyond ("1e-7", "1.5e20").
// Not meant for non-finite values.
[[nodiscard]] std::string shortest_float(float value);

// How a quoted text escapes what it cannot hold as it is. Every style writes
// quote, backslash, line feed, carriage return and tab as \", \\, \n, \r, \t
// and everything else at or above U+0020 as UTF-8 (DEL aside, see below).
enum class QuoteStyle {
  Json,     // \b \f; other control characters \u00xx; DEL as it is
  Toml,     // \b \f; other control characters and DEL \u00XX
  Message,  // \0; other control characters and DEL \u{x} (failure messages)
};

// `text` in double quotes, escaped in `style`.
[[nodiscard]] std::string quote_text(std::string_view text, QuoteStyle style);

// A JSON string literal: quote, backslash and control characters escaped,
// everything else written as UTF-8.
[[nodiscard]] inline std::string json_string(std::string_view text) { return quote_text(text, QuoteStyle::Json); }

}  // namespace orvek::config::detail
