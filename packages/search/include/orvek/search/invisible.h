// Characters that change nothing a reader sees inside a word or a number,
// which searches for a value's places see past: tatweel (U+0640), the soft
// hyphen (U+00AD), the combining grapheme joiner (U+034F), the Mongolian
// vowel separator (U+180E), the zero-width space, non-joiner and joiner
// (U+200B .. U+200D), the bidi marks (U+200E, U+200F, U+061C), the word
// joiner and the invisible operators (U+2060 .. U+2064) and the embedding,
// override and isolate controls (U+202A .. U+202E, U+2066 .. U+2069) and
// the byte-order mark, a zero-width no-break space inside a text (U+FEFF).
// This is the one list: the rules, the import's normalisation and masking
// all read it.
//
//   orvek::search::invisible_at("05\u00AD51", 2) == 2   // the soft hyphen's bytes
//   orvek::search::invisible_at("0551", 0) == 0
//   orvek::search::without_invisible("فيـــصل") == "فيصل"
//
// Header only; every function is safe for concurrent use. Tested by
// tests/invisible_test.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvek::search {

[[nodiscard]] constexpr bool is_invisible(char32_t c) noexcept {
  return c == 0x00AD || c == 0x034F || c == 0x0640 || c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// The bytes of the invisible character at `pos`, or 0 when the character
// there is another one (or `pos` is at the end). Reads UTF-8 directly: every
// such character is two bytes (C2 AD, CD 8F, D8 9C, D9 80) or three
// (E1 A0 8E, E2 80 xx, E2 81 xx, EF BB BF).
[[nodiscard]] constexpr std::size_t invisible_at(std::string_view text, std::size_t pos) noexcept {
  if (pos + 1 >= text.size()) return 0;
  const auto b0 = static_cast<unsigned char>(text[pos]);
  const auto b1 = static_cast<unsigned char>(text[pos + 1]);
  switch (b0) {
    case 0xC2:
      return b1 == 0xAD ? 2 : 0;
    case 0xCD:
      return b1 == 0x8F ? 2 : 0;
    case 0xD8:
      return b1 == 0x9C ? 2 : 0;
    case 0xD9:
      return b1 == 0x80 ? 2 : 0;
    case 0xE1:
      return pos + 2 < text.size() && b1 == 0xA0 && static_cast<unsigned char>(text[pos + 2]) == 0x8E ? 3 : 0;
    case 0xE2: {
      if (pos + 2 >= text.size()) return 0;
      const auto b2 = static_cast<unsigned char>(text[pos + 2]);
      if (b1 == 0x80) return (b2 >= 0x8B && b2 <= 0x8F) || (b2 >= 0xAA && b2 <= 0xAE) ? 3 : 0;
      if (b1 == 0x81) return (b2 >= 0xA0 && b2 <= 0xA4) || (b2 >= 0xA6 && b2 <= 0xA9) ? 3 : 0;
      return 0;
    }
    case 0xEF:
      return pos + 2 < text.size() && b1 == 0xBB && static_cast<unsigned char>(text[pos + 2]) == 0xBF ? 3 : 0;
    default:
      return 0;
  }
}

// `text` without its invisible characters.
[[nodiscard]] inline std::string without_invisible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t n = invisible_at(text, i)) {
      i += n;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

}  // namespace orvek::search
