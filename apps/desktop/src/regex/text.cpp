// UTF-8 helpers. Tested by tests/regex/records_test.cpp.
#include "regex/text.h"

namespace orvek::regex::detail {

// Counts, decodes and trims UTF-8 text without copying it. trim_unicode drives the other helpers:
// it decodes one code point at a time with next_code_point, asks is_unicode_space about it, and
// narrows a view of the caller's bytes from both ends.
std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (const char ch : s) n += (static_cast<unsigned char>(ch) & 0xC0U) != 0x80U;
  return n;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The caller must keep i below s.size(), since the first byte is read unchecked.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // Gives the six payload bits of the byte k places on, or -1 when the text ends first or the byte
  // is no continuation.
  auto cont = [&](std::size_t k) -> int {
    if (i + k >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xC0U) == 0x80U ? static_cast<int>(b & 0x3FU) : -1;
  };
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  if ((b0 & 0xE0U) == 0xC0U) {
    if (const int c1 = cont(1); c1 >= 0) {
      i += 2;
      // For C2 A0 this is (2 << 6) | 0x20 = 0xA0, the no-break space.
      return (static_cast<char32_t>(b0 & 0x1FU) << 6) | static_cast<char32_t>(c1);
    }
  } else if ((b0 & 0xF0U) == 0xE0U) {
    const int c1 = cont(1), c2 = cont(2);
    if (c1 >= 0 && c2 >= 0) {
      i += 3;
      return (static_cast<char32_t>(b0 & 0x0FU) << 12) | (static_cast<char32_t>(c1) << 6) | static_cast<char32_t>(c2);
    }
  } else if ((b0 & 0xF8U) == 0xF0U) {
    const int c1 = cont(1), c2 = cont(2), c3 = cont(3);
    if (c1 >= 0 && c2 >= 0 && c3 >= 0) {
      i += 4;
      return (static_cast<char32_t>(b0 & 0x07U) << 18) | (static_cast<char32_t>(c1) << 12) |
             (static_cast<char32_t>(c2) << 6) | static_cast<char32_t>(c3);
    }
  }
  // Truncated sequences and stray continuation bytes end up here; stepping one byte keeps callers'
  // loops moving.
  ++i;
  return b0;
}

std::string_view trim_unicode(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_unicode_space(next_code_point(s, next))) break;
    begin = next;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0U) == 0x80U) --start;
    std::size_t probe = start;
    // The decoded character must end exactly at end; otherwise the tail is malformed and stays.
    if (!is_unicode_space(next_code_point(s, probe)) || probe != end) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace orvek::regex::detail
