// UTF-8 helpers of the rule subsystem: code-point counts, Unicode
// white-space trimming, byte-to-character offsets.
// Tested by tests/regex/records_test.cpp and tests/regex/matcher_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvek::regex::detail {

// Number of code points in a UTF-8 text (continuation bytes are not counted).
[[nodiscard]] std::size_t count_chars(std::string_view s);
// True for the code points of the Unicode White_Space property.
[[nodiscard]] bool is_unicode_space(char32_t c);
// The text without Unicode white space at either end.
[[nodiscard]] std::string_view trim_unicode(std::string_view s);
// Decodes the code point at s[i] and advances i; invalid bytes decode as
// themselves one byte at a time.
[[nodiscard]] char32_t next_code_point(std::string_view s, std::size_t& i);

}  // namespace orvek::regex::detail
