// A line's brackets, for the proposals of its logical order
// (layout.h): how a proposal takes them, and how well a reading
// pairs them. Tested through lay_out_glyphs by
// tests/documents/pdf_layout_test.cpp.
#include <array>
#include <cstdint>

#include <unicode/uchar.h>

#include "layout.h"

namespace orvek::documents::pdf::layout {

namespace {

UBidiPairedBracketType bracket_type(char32_t c) {
  const auto of = [](char32_t k) {
    return static_cast<UBidiPairedBracketType>(
        u_getIntPropertyValue(static_cast<UChar32>(k), UCHAR_BIDI_PAIRED_BRACKET_TYPE));
  };
  // Every character of a line is asked, most of them Latin or Arabic.
  static const std::array<std::uint8_t, 0x900> table = [&] {
    std::array<std::uint8_t, 0x900> t{};
    for (std::size_t k = 0; k < t.size(); ++k) t[k] = static_cast<std::uint8_t>(of(static_cast<char32_t>(k)));
    return t;
  }();
  return c < table.size() ? static_cast<UBidiPairedBracketType>(table[c]) : of(c);
}

}  // namespace

bool is_bracket(const std::u32string& text) { return text.size() == 1 && bracket_type(text[0]) != U_BPT_NONE; }

namespace {

// The line's bracket pairs, in visual order: a bracket and the next one at
// its depth that mirrors it, "[ … ]" where the pair runs left to right,
// "] … [" where it runs right to left (its glyphs mirrored, their text as
// written).
std::vector<std::pair<std::size_t, std::size_t>> bracket_pairs(const Items& items, const Pool& pool) {
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i] || !is_bracket(pool[*items[i]].text)) continue;
    const char32_t c = pool[*items[i]].text[0];
    if (!open.empty() &&
        static_cast<char32_t>(u_charMirror(static_cast<UChar32>(pool[*items[open.back()]].text[0]))) == c) {
      pairs.emplace_back(open.back(), i);
      open.pop_back();
    } else {
      open.push_back(i);
    }
  }
  return pairs;
}

}  // namespace

// A producer that writes a mirrored glyph's text as written shows a
// right-to-left pair as "] … [", a left-to-right one as "[ … ]"; a pair
// resolves as a whole, by its content and the text before it, so one line
// may hold both.
std::vector<std::vector<char16_t>> bracket_choices(const Items& items, const Pool& pool, bool rtl) {
  std::vector<std::vector<char16_t>> out(1);
  std::vector<char16_t> all(items.size(), 0);
  bool any = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i] || !is_bracket(pool[*items[i]].text)) continue;
    all[i] = rtl ? 0x05D0 : u'a';
    any = true;
  }
  if (!any) return out;
  out.push_back(all);
  std::vector<char16_t> shown = std::move(all);
  const auto pairs = bracket_pairs(items, pool);
  for (const auto& [a, b] : pairs) {
    shown[a] = shown[b] = bracket_type(pool[*items[a]].text[0]) == U_BPT_OPEN ? u'a' : 0x05D0;
  }
  if (shown != out.back()) out.push_back(std::move(shown));
  return out;
}

// Closing brackets met before their opening ones, opening ones left open,
// and pairs around no letter or digit ("[بريد-2[ ]رقم-3]", "[بريد-3[ /
// ]رقم-2]" for two placeholders), in logical order.
int unbalanced(const std::vector<char32_t>& chars) {
  int depth = 0, faults = 0;
  bool blank_since_open = false;
  for (char32_t c : chars) {
    const UBidiPairedBracketType t = bracket_type(c);
    if (t == U_BPT_OPEN) {
      ++depth;
      blank_since_open = true;
    } else if (t == U_BPT_CLOSE) {
      faults += blank_since_open && depth > 0;
      (depth > 0 ? --depth : ++faults);
      blank_since_open = false;
    } else if (u_isalnum(static_cast<UChar32>(c))) {
      blank_since_open = false;
    }
  }
  return faults + depth;
}

int least_unbalanced(const Items& items, const Pool& pool) {
  std::size_t brackets = 0;
  for (const auto& item : items) {
    if (!item) continue;
    for (char32_t c : pool[*item].text) {
      const bool bracket = bracket_type(c) != U_BPT_NONE;
      // A reading may mirror the character: the bound holds only while that
      // keeps it a bracket, or not one.
      if (bracket != (bracket_type(static_cast<char32_t>(u_charMirror(static_cast<UChar32>(c)))) != U_BPT_NONE)) {
        return 0;
      }
      brackets += bracket;
    }
  }
  return static_cast<int>(brackets % 2);
}

}  // namespace orvek::documents::pdf::layout
