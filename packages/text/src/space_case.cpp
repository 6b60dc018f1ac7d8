// White space, word classes, trimming and case maps; see text.h. Word classes
// and case maps come from ICU. Tested by packages/text/tests/text_test.cpp.
#include <array>
#include <cstring>
#include <string>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "orvek/text/text.h"

namespace orvek::text {
namespace {

// Classifies code points as white space or word characters, trims and collapses text by its white
// space, and maps case. Flags below 0x10000 come from one shared table filled on first use; later
// code points are classified on each call. Trimming, blank tests and collapsing step through the
// text with decode() and treat a malformed sequence as text, not space. Full case maps skip ICU
// for pure ASCII and otherwise convert through UTF-16 in the root locale.
bool icu_word(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
      return true;
    default:
      return false;
  }
}

std::uint8_t class_of(char32_t c) {
  std::uint8_t f = 0;
  if (is_white_space(c)) f |= kSpace;
  if (icu_word(c)) f |= kWord;
  return f;
}

// Both flags for every BMP character, built once.
struct BmpTable {
  std::array<std::uint8_t, 0x10000> flags{};
  BmpTable() {
    // The counter must be wider than 16 bits, or it would wrap before reaching 0x10000 and never
    // stop.
    for (char32_t c = 0; c < 0x10000; ++c) flags[c] = class_of(c);
  }
};

const BmpTable& bmp() {
  // Initialised by the first caller, even with several threads; that call pays for 65,536
  // classifications, later ones only read.
  static const BmpTable table;
  return table;
}

std::string case_map(std::string_view s, bool lower) {
  if (is_ascii(s)) {
    std::string out(s);
    for (char& c : out) {
      if (lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (!lower && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return out;
  }
  // ICU reads each maximal subpart as one U+FFFD, as decode() does.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // Mapping the whole string gives ICU context and room to grow: a final Σ becomes ς, and ß
  // becomes SS in upper case.
  if (lower)
    u.toLower(icu::Locale::getRoot());
  else
    u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::uint8_t char_class(char32_t c) noexcept {
  if (c < 0x10000) return bmp().flags[c];
  // Negative integers converted to char32_t land here too: -1 becomes 0xFFFFFFFF and gets no
  // flags.
  if (c > 0x10FFFF) return 0;
  return class_of(c);
}

bool is_word_char(char32_t c) noexcept { return (char_class(c) & kWord) != 0; }

std::string_view trim(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decode(text, begin);
    if (!d.valid || !is_white_space(d.code_point)) break;
    begin += d.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // White space is at most three bytes long: look back that far at most.
    std::size_t start = end - 1;
    while (start > begin && end - start < 3 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const Decoded d = decode(text, start);
    // The character must finish exactly at end: in C2 A0 80 the step back reaches C2, but decode()
    // takes two bytes, so the stray 80 stops the trim.
    if (!d.valid || start + d.length != end || !is_white_space(d.code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode(text, i);
    if (!d.valid || !is_white_space(d.code_point)) return false;
    i += d.length;
  }
  return true;
}

std::string collapse_space(std::string_view text) {
  std::string out;
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode(text, i);
    if (d.valid && is_white_space(d.code_point)) {
      // Leading space is dropped because out is still empty, trailing space because no text
      // follows to write it: "  a \t b " gives "a b".
      pending_space = !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.append(text.substr(i, d.length));
    }
    i += d.length;
  }
  return out;
}

std::string to_lower(std::string_view text) { return case_map(text, true); }
std::string to_upper(std::string_view text) { return case_map(text, false); }

void append_lower(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
    return;
  }
  // U16_APPEND_UNSAFE checks nothing, so surrogates and values past the Unicode range must be
  // turned away first.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    out += kReplacementUtf8;
    return;
  }
  UChar src[2];
  int32_t n = 0;
  U16_APPEND_UNSAFE(src, n, static_cast<UChar32>(cp));
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  // One character has no neighbours, so Σ gives σ here even where to_lower would write ς; İ gives
  // two units, i and U+0307.
  const int32_t m = u_strToLower(dst, 8, src, n, "", &status);
  if (U_FAILURE(status) || m > 8) {
    append(out, cp);
    return;
  }
  for (int32_t i = 0; i < m;) {
    UChar32 c;
    U16_NEXT_UNSAFE(dst, i, c);
    append(out, static_cast<char32_t>(c));
  }
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace orvek::text
