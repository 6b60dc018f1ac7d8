// Text helpers of the language-model area: Unicode white space, character
// boundaries and counts in UTF-8, a streaming UTF-8 decoder for token pieces,
// and new entity ids.
//
// White space is every character with the Unicode White_Space property. Text
// is UTF-8; a malformed byte counts as one character that is not white space,
// so none of these functions can fail.
//
//   slm::trim("  علي\n")            == "علي"
//   slm::collapse_space(" a \t b ") == "a b"
//
// Tested by tests/slm/text_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorvin::slm {

// Removes white space at both ends.
[[nodiscard]] std::string_view trim(std::string_view s);

// Splits at runs of white space and joins the pieces with single spaces
// (which also trims).
[[nodiscard]] std::string collapse_space(std::string_view s);

// True when `pos` is 0, s.size(), or a byte that starts a character.
[[nodiscard]] bool is_char_boundary(std::string_view s, std::size_t pos);

// True when `s` is well-formed UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view s);

// Number of characters (Unicode scalar values).
[[nodiscard]] std::size_t char_count(std::string_view s);

// The first `n` characters of `s` (all of it when shorter).
[[nodiscard]] std::string_view first_chars(std::string_view s, std::size_t n);

// A new random UUID version 4, lower-case hyphenated (36 characters).
[[nodiscard]] std::string new_uuid_v4();

// Decodes UTF-8 that arrives in pieces. A character split across pieces is
// emitted when its last byte arrives; malformed bytes become U+FFFD (one per
// maximal invalid subsequence, as the WHATWG decoder does). Bytes of an
// incomplete character at the end are held and simply dropped when the
// decoder is destroyed.
class Utf8StreamDecoder {
 public:
  // Returns the text completed by `bytes`.
  [[nodiscard]] std::string feed(std::string_view bytes);

 private:
  std::uint32_t code_point_ = 0;
  int needed_ = 0;
  int seen_ = 0;
  unsigned lower_ = 0x80;
  unsigned upper_ = 0xBF;
};

}  // namespace zorvin::slm
