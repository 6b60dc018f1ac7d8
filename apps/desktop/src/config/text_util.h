// Small text helpers of the configuration module (internal).
// Tested through tests/config/schema_test.cpp.
#pragma once

#include <string>
#include <string_view>

namespace orvek::config::detail {

// Removes every Unicode White_Space character from both ends of UTF-8 text.
// Invalid bytes count as non-space.
[[nodiscard]] std::string_view trim_unicode(std::string_view text);

// True when `text` is well-formed UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// The shortest decimal text that reads back as the same 32-bit float; a whole
// number carries ".0". Not meant for non-finite values.
[[nodiscard]] std::string shortest_float(float value);

// A JSON string literal: quote, backslash and control characters escaped,
// everything else written as UTF-8.
[[nodiscard]] std::string json_string(std::string_view text);

}  // namespace orvek::config::detail
