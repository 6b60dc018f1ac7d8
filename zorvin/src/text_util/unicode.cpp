// Unicode helpers on ICU properties. Tested by tests/text/unicode_test.cpp.
#include "text_util/unicode.h"

#include <array>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace zorvin::text_util {
namespace {

// Sorts code points into white space and word characters by their ICU properties, and builds
// trimming, blank tests and case mapping around that. Code points below 0x10000 are answered from
// a table of flag bytes, higher ones by asking ICU each time. The text walkers decode with
// next_char, whose -1 for a malformed byte has no class, so such a byte stops a trim and makes
// text not blank. Case mapping takes a separate path that skips ICU for plain ASCII.
struct BmpTable {
  std::array<std::uint8_t, 0x10000> flags{};
  BmpTable();
};

bool icu_word(std::int32_t c) {
  switch (u_charType(c)) {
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

BmpTable::BmpTable() {
  // The loop also passes over the surrogates, whose category is not in the word list, so they get
  // no word flag.
  for (std::int32_t c = 0; c < 0x10000; ++c) {
    std::uint8_t f = 0;
    if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) f |= kSpace;
    if (icu_word(c)) f |= kWord;
    flags[static_cast<std::size_t>(c)] = f;
  }
}

const BmpTable& bmp() {
  // A function-local static is built once, on the first call, and the language makes that safe
  // when several threads arrive together.
  static const BmpTable table;
  return table;
}

std::string case_map(std::string_view s, bool lower) {
  bool plain = true;
  for (unsigned char c : s) {
    if (c >= 0x80) {
      plain = false;
      break;
    }
  }
  // For ASCII the root-locale mapping is a shift by 32, as from 'A' (65) to 'a' (97), so the
  // conversion through UTF-16 can be skipped.
  if (plain) {
    std::string out(s);
    for (char& c : out) {
      if (lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (!lower && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return out;
  }
  // Malformed bytes become U+FFFD here; payload text arrives as valid UTF-8.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  if (lower) {
    u.toLower(icu::Locale::getRoot());
  } else {
    u.toUpper(icu::Locale::getRoot());
  }
  // The result may differ in length from the input, as "ß" becomes "SS" in upper case, so it is
  // built anew.
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::uint8_t char_class(std::int32_t c) {
  // Must come before the table lookup, where -1 would turn into a huge index.
  if (c < 0) return 0;
  if (c < 0x10000) return bmp().flags[static_cast<std::size_t>(c)];
  std::uint8_t f = 0;
  if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) f |= kSpace;
  if (icu_word(c)) f |= kWord;
  return f;
}

bool is_white_space(std::int32_t c) { return (char_class(c) & kSpace) != 0; }

bool is_word_char(std::int32_t c) { return (char_class(c) & kWord) != 0; }

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t i = begin;
    if (!is_white_space(next_char(s, i))) break;
    begin = i;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t k = end - 1;
    while (k > begin && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && end - k < 4) --k;
    // Stepping back only guesses the start, so the character is decoded forward again and must
    // stop exactly at `end`. In "A\x80" the step reaches 'A', decoding stops one byte short, and
    // the stray byte is judged alone.
    std::size_t i = k;
    std::int32_t c = next_char(s, i);
    if (i != end) {
      // Not a well-formed character ending here: a lone byte.
      k = end - 1;
      c = -1;
    }
    if (!is_white_space(c)) break;
    end = k;
  }
  return s.substr(begin, end - begin);
}

bool is_blank(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (!is_white_space(next_char(s, i))) return false;
  }
  return true;
}

std::string to_lower(std::string_view s) { return case_map(s, true); }
std::string to_upper(std::string_view s) { return case_map(s, false); }

std::size_t char_count(std::string_view s) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else {
      next_char(s, i);
    }
    ++count;
  }
  return count;
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace zorvin::text_util
