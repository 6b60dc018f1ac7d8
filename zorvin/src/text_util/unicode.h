// Unicode text helpers for zorvin's text actions (chunking, fusion, masking).
//
// White space is every character with the Unicode White_Space property; word
// characters are letters, marks (Arabic diacritics included), decimal digits
// and connector punctuation. Case mappings are ICU's full mappings in the root
// locale. Text is UTF-8; a malformed byte is taken as one character that is
// neither white space nor a word character, so nothing here can fail.
//
//   text_util::trim("  علي\u00A0")       == "علي"
//   text_util::to_lower("Gliner ")       == "gliner "
//   text_util::char_count("رقم 5")       == 5
//
// Tested by tests/text/unicode_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorvin::text_util {

// Decodes the character at `i` and moves `i` past it. A malformed sequence
// yields -1 and advances by one byte.
inline std::int32_t next_char(std::string_view s, std::size_t& i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  const std::uint32_t b0 = p[i];
  if (b0 < 0x80) {
    ++i;
    return static_cast<std::int32_t>(b0);
  }
  auto cont = [&](std::size_t k, std::uint32_t lo = 0x80, std::uint32_t hi = 0xBF) {
    return i + k < n && p[i + k] >= lo && p[i + k] <= hi;
  };
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
    std::int32_t c = static_cast<std::int32_t>(((b0 & 0x1F) << 6) | (p[i + 1] & 0x3F));
    i += 2;
    return c;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    std::uint32_t lo = b0 == 0xE0 ? 0xA0 : 0x80;
    std::uint32_t hi = b0 == 0xED ? 0x9F : 0xBF;
    if (cont(1, lo, hi) && cont(2)) {
      std::int32_t c = static_cast<std::int32_t>(((b0 & 0x0F) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3F));
      i += 3;
      return c;
    }
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    std::uint32_t lo = b0 == 0xF0 ? 0x90 : 0x80;
    std::uint32_t hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (cont(1, lo, hi) && cont(2) && cont(3)) {
      std::int32_t c = static_cast<std::int32_t>(((b0 & 0x07) << 18) | ((p[i + 1] & 0x3Fu) << 12) |
                                                 ((p[i + 2] & 0x3Fu) << 6) | (p[i + 3] & 0x3F));
      i += 4;
      return c;
    }
  }
  ++i;
  return -1;
}

// Character classes as bit flags, from one table lookup for the BMP.
enum CharClass : std::uint8_t { kSpace = 1, kWord = 2 };
std::uint8_t char_class(std::int32_t c);

// White_Space property.
bool is_white_space(std::int32_t c);

// Letters, marks, decimal digits, connector punctuation.
bool is_word_char(std::int32_t c);

// Removes white space at both ends.
std::string_view trim(std::string_view s);

// True when `s` holds nothing but white space (or nothing).
bool is_blank(std::string_view s);

// Full Unicode lower- and upper-case mappings.
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);

// Number of characters (Unicode scalar values; a malformed byte counts as one).
std::size_t char_count(std::string_view s);

// True when every byte is below 0x80.
bool is_ascii(std::string_view s);

}  // namespace zorvin::text_util
