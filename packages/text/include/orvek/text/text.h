// UTF-8 text as both programs read it: decoding, validity and repair,
// character boundaries and counts, Unicode white space, word classes and
// case mappings. Every copy of these routines in the tree is this one.
//
//   std::string_view s = "رقم 5\xFF";
//   for (std::size_t i = 0; i < s.size();) {
//     const auto d = orvek::text::decode(s, i);  // d.code_point, d.length, d.valid
//     i += d.length;                             // the last step: U+FFFD, 1 byte, !valid
//   }
//   orvek::text::to_valid_utf8(s)    == "رقم 5\uFFFD"
//   orvek::text::char_count("رقم 5") == 5
//   orvek::text::trim("\u00A0 علي\n") == "علي"
//   orvek::text::to_upper("straße")  == "STRASSE"
//
// Malformed bytes, one policy everywhere: a malformed sequence is a maximal
// subpart, that is the longest prefix of a well-formed sequence that is cut
// short, or a single byte that cannot begin one (a stray continuation byte,
// C0, C1, F5..FF, or a lead whose next byte is outside its range, as in the
// overlong E0 80 or the surrogate ED A0). Each maximal subpart decodes as one
// U+FFFD, counts as one character, is neither white space nor a word
// character, and is repaired to one U+FFFD. Well-formed means exactly the
// sequences of Unicode's table of well-formed byte sequences (no overlongs,
// no surrogates, nothing above U+10FFFF).
//
// White space is the Unicode White_Space property; word characters are
// letters, marks (Arabic diacritics included), decimal digits and connector
// punctuation; case maps are ICU's full mappings in the root locale, so the
// user's locale never changes a result. Nothing here throws or fails; every
// function is safe for concurrent use. Tested by packages/text/tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvek::text {

inline constexpr char32_t kReplacementChar = U'\uFFFD';
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// One decoding step.
struct Decoded {
  char32_t code_point;   // kReplacementChar when !valid
  std::uint32_t length;  // bytes taken, 1 to 4; the maximal subpart when !valid
  bool valid;
};

// Decodes the character starting at byte `pos` (pos < text.size()).
[[nodiscard]] inline Decoded decode(std::string_view text, std::size_t pos) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t avail = text.size() - pos;
  const unsigned b0 = p[0];
  if (b0 < 0x80) return {b0, 1, true};
  std::uint32_t need;
  unsigned lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kReplacementChar, 1, false};
  }
  for (std::uint32_t k = 1; k <= need; ++k) {
    if (k >= avail) return {kReplacementChar, k, false};
    const unsigned b = p[k];
    if (b < lo || b > hi) return {kReplacementChar, k, false};
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1, true};
}

// Decodes the character at `pos` and moves `pos` past it.
inline char32_t next_char(std::string_view text, std::size_t& pos) noexcept {
  const Decoded d = decode(text, pos);
  pos += d.length;
  return d.code_point;
}

// Appends `cp` as UTF-8; a surrogate or a value above U+10FFFF appends U+FFFD.
void append(std::string& out, char32_t cp);

// True when every byte is below 0x80.
[[nodiscard]] bool is_ascii(std::string_view text) noexcept;

// True when `text` is well-formed UTF-8 (ASCII runs checked eight bytes at a time).
[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;

// `text` with each maximal subpart replaced by one U+FFFD; well-formed input
// comes back unchanged.
[[nodiscard]] std::string to_valid_utf8(std::string_view text);

// True when `pos` is 0, text.size(), or the offset of a byte that is not a
// continuation byte; false beyond the end.
[[nodiscard]] bool is_char_boundary(std::string_view text, std::size_t pos) noexcept;

// Number of characters (a maximal subpart counts as one).
[[nodiscard]] std::size_t char_count(std::string_view text) noexcept;

// The first `n` characters of `text` (all of it when shorter); never cuts a character.
[[nodiscard]] std::string_view first_chars(std::string_view text, std::size_t n) noexcept;

// Decodes UTF-8 that arrives in pieces (token pieces of a language model).
// A character split across pieces is emitted when its last byte arrives;
// maximal subparts become U+FFFD exactly as to_valid_utf8 would on the joined
// text. Bytes of a character still incomplete when the decoder is destroyed
// are dropped. One decoder per stream; not for concurrent use.
class Utf8StreamDecoder {
 public:
  // The text completed by `bytes`.
  [[nodiscard]] std::string feed(std::string_view bytes);

 private:
  std::uint32_t code_point_ = 0;
  int needed_ = 0;
  int seen_ = 0;
  unsigned lower_ = 0x80;
  unsigned upper_ = 0xBF;
};

// Unicode White_Space: U+0009..000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..200A, U+2028, U+2029, U+202F, U+205F, U+3000.
[[nodiscard]] constexpr bool is_white_space(char32_t c) noexcept {
  if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x1680) return c == 0x85 || c == 0xA0;
  return c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Letters, marks, decimal digits, connector punctuation.
[[nodiscard]] bool is_word_char(char32_t c) noexcept;

// Both classes of a character as bit flags, from one table lookup in the BMP.
enum CharClass : std::uint8_t { kSpace = 1, kWord = 2 };
[[nodiscard]] std::uint8_t char_class(char32_t c) noexcept;

// `text` without white space at either end.
[[nodiscard]] std::string_view trim(std::string_view text) noexcept;

// True when `text` holds nothing but white space (or nothing).
[[nodiscard]] bool is_blank(std::string_view text) noexcept;

// Splits at runs of white space and joins the pieces with single spaces
// (which also trims).
[[nodiscard]] std::string collapse_space(std::string_view text);

// Full Unicode lower- and upper-case mappings of the whole text, with context
// (final sigma); ASCII text is mapped without ICU. Malformed bytes come back
// as U+FFFD.
[[nodiscard]] std::string to_lower(std::string_view text);
[[nodiscard]] std::string to_upper(std::string_view text);

// Appends the full lower-case mapping of one character, without context.
void append_lower(std::string& out, char32_t cp);

// ASCII-only case maps, for protocol words, file extensions, host names and
// hex digests: only A-Z change, every other byte stays as it is.
//   orvek::text::ascii_lower("SHA-256 Ä") == "sha-256 Ä"
[[nodiscard]] constexpr char ascii_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
[[nodiscard]] std::string ascii_lower(std::string_view text);
// Equal after ascii_lower.
[[nodiscard]] bool ascii_iequals(std::string_view a, std::string_view b) noexcept;

// The system's text for an errno value, with the number:
//   orvek::text::os_error_text(ENOENT) == "No such file or directory (os error 2)"
[[nodiscard]] std::string os_error_text(int code);

}  // namespace orvek::text
