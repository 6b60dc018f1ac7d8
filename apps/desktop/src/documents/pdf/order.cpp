// A line's words and its logical order (layout.h).
//
// A page shows its glyphs in visual order; the text they came from is the
// logical order whose display that is. Visual order alone does not tell it:
// "4567-123-050" after an Arabic word shows the phone 050-123-4567, the same
// glyphs in a table cell of their own the number as drawn. So the reader
// proposes logical texts for the line (the inverse bidirectional algorithm
// over stand-ins for its units, with its numbers and its bracket pairs
// taken in each way they can resolve), lays each one out forward with the
// paragraph's direction and the text of the paragraph before the line (ICU,
// as a renderer does), and keeps the first whose display is the glyph order
// on the page. When none is, the line reads as the first proposal gives it.
//
// Tested by tests/documents/pdf_layout_test.cpp.
#include <algorithm>
#include <memory>
#include <numeric>
#include <span>
#include <tuple>

#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include "layout.h"
#include "orvek/text/text.h"

namespace orvek::documents::pdf::layout {
namespace {

// Glyphs of a recognised layer's word abut; a gap wider than this share of
// the size parts two words where the layer writes no space glyph.
constexpr double kLayerWordGap = 0.2;
// At least this many digit groups before a code (an IBAN's) tell a run the
// layer wrote from the right.
constexpr std::size_t kLayerCodeGroups = 3;

// A gap between two glyphs parts two words when it exceeds the line's usual
// gap between glyphs of a word (kerning, advances rounded by the producer)
// by this share of the font's space advance at that size; producers leave
// many spaces out and draw others. When the font's space is unknown it is
// taken as this share of the size.
constexpr double kSpaceShare = 0.5;
constexpr double kSpaceShareSpaced = 1.0;
constexpr double kUnknownSpace = 0.36;
// The line's usual gap is taken within this share of the size of zero.
constexpr double kUsualGap = 0.1;

struct BidiDeleter {
  void operator()(UBiDi* b) const { ubidi_close(b); }
};
using Bidi = std::unique_ptr<UBiDi, BidiDeleter>;

// The thread's UBiDi objects, kept to reuse the memory they grow: one for
// the inverse algorithm, one for paragraphs, one for lines of them.
enum class Use : std::uint8_t { Inverse, Paragraph, Line };
UBiDi* reused(Use use) {
  thread_local Bidi objects[3];
  Bidi& b = objects[static_cast<std::size_t>(use)];
  if (!b) {
    b.reset(ubidi_open());
    if (b && use == Use::Inverse) ubidi_setReorderingMode(b.get(), UBIDI_REORDER_INVERSE_LIKE_DIRECT);
  }
  return b.get();
}

bool is_digit_unit(const std::u32string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char32_t c) { return direction_of(c) == U_EUROPEAN_NUMBER; });
}

// A sign or separator a number holds: "+966", "050-123", "15/01", "10:30".
bool is_number_sign(const std::u32string& text) {
  if (text.size() != 1) return false;
  const UCharDirection d = direction_of(text[0]);
  return d == U_EUROPEAN_NUMBER_SEPARATOR || d == U_EUROPEAN_NUMBER_TERMINATOR || d == U_COMMON_NUMBER_SEPARATOR;
}

// The character whose bidirectional class stands for the unit: its first
// strong one, else its first, as a BMP character.
UChar stand_in(const std::u32string& text) {
  char32_t pick = text.front();
  for (char32_t c : text) {
    const UCharDirection d = direction_of(c);
    if (d == U_LEFT_TO_RIGHT || d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC) {
      pick = c;
      break;
    }
  }
  if (pick <= 0xFFFF && !(pick >= 0xD800 && pick <= 0xDFFF)) return static_cast<UChar>(pick);
  switch (u_charDirection(static_cast<UChar32>(pick))) {
    case U_RIGHT_TO_LEFT:
      return 0x05D0;
    case U_RIGHT_TO_LEFT_ARABIC:
      return 0x0627;
    case U_EUROPEAN_NUMBER:
      return u'0';
    case U_LEFT_TO_RIGHT:
      return u'a';
    default:
      return u'!';
  }
}

// What the proposals of a line's order read of each of its items, taken
// once per line: word breaks have no direction and are no digit.
struct ItemClass {
  Strong strong = Strong::None;
  bool digit = false;     // is_digit_unit
  bool sign = false;      // is_number_sign
  bool mirrors = false;   // a character of it mirrors in a right-to-left run
  UChar stand_in = u' ';  // stand_in
};

std::vector<ItemClass> classes_of(const Items& items, const Pool& pool) {
  std::vector<ItemClass> classes(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i]) continue;
    const std::u32string& text = pool[*items[i]].text;
    ItemClass& c = classes[i];
    c.strong = strong_of(text);
    c.digit = is_digit_unit(text);
    c.sign = is_number_sign(text);
    c.mirrors = std::any_of(text.begin(), text.end(), [](char32_t ch) {
      return static_cast<char32_t>(u_charMirror(static_cast<UChar32>(ch))) != ch;
    });
    c.stand_in = stand_in(text);
  }
  return classes;
}

// How a proposal takes the digits of the line.
enum class Digits {
  Guessed,  // by their neighbours on the line (below)
  // The same, but groups after a Latin code ending in digits start afresh
  // ("ID 6dcee9 هو … 3d4f1a2562." shows "6dcee9 3" side by side).
  Apart,
  European,
  Arabic,
  Latin,         // as part of a left-to-right run
  LatinNumbers,  // the same, with the signs and separators within their word ("+966", "1-800")
};

// The stand-ins of a line's items, in visual order, for the inverse
// bidirectional algorithm (visual to logical). A guess of each number's
// logical place from its neighbours, when `digits` is Guessed:
// - digits with right-to-left text to their right, and no left-to-right
//   text to their left in a right-to-left line, came after Arabic text,
//   where they resolve as Arabic numbers, each group on its own ("25-03-2024"
//   shows for 2024-03-25 after a word): the Arabic-number class;
// - in a left-to-right line, digits right before right-to-left text
//   ("Reference 12 مقر end") came after that text too ("Reference رقم 12
//   end", "[رقم هاتف-1]"): Arabic text followed by a number is the usual
//   order, the other one ("Reference 12 رقم") shows the same; unless a
//   Latin letter of their own word precedes them ("SA03-…-7519 مقر");
// - digits with left-to-right text to their left belong to its run
//   ("PERSON-1", "SA03-8000-…"): the left-to-right class;
// - the rest are European numbers, as drawn; at the start of a
//   right-to-left line ("050-123-4567 جوال") the inverse algorithm keeps
//   their groups in their own left-to-right order.
// `after` is the direction of the text before the line in its paragraph.
// A bracket whose item has a stand-in in `brackets` (0: none) takes it: a
// pair resolves to one direction as a whole, by its content and the text
// before it.
std::u16string stand_ins(const std::vector<ItemClass>& classes, const Items& items, bool rtl, Strong after,
                         Digits digits, const std::vector<char16_t>& brackets) {
  std::u16string visual;
  visual.reserve(items.size());
  // The nearest strong direction to the right of each item; a line that
  // carries on a right-to-left paragraph whose text so far ends in Arabic
  // starts after that text.
  std::vector<Strong> right(items.size() + 1, Strong::None);
  if (rtl && after == Strong::Rtl) right[items.size()] = Strong::Rtl;
  for (std::size_t i = items.size(); i-- > 0;) {
    right[i] = classes[i].strong != Strong::None ? classes[i].strong : right[i + 1];
  }
  // A right-to-left line that carries on a paragraph whose text so far ends
  // in Latin starts inside that Latin run: the numbers at its right end,
  // before its first letter, belong to the run ("Mobile +966" wrapped
  // before "56 912 4783 أو …").
  std::size_t carried = items.size();
  if (rtl && after == Strong::Ltr) {
    while (carried > 0 && classes[carried - 1].strong == Strong::None) --carried;
  }
  // Whether a digit is a neighbour of item `i` within its word.
  auto digit_in_word = [&](std::size_t i) {
    for (std::size_t j : {i - 1, i + 1}) {
      if (j < items.size() && classes[j].digit) return true;
    }
    return false;
  };
  Strong left = Strong::None;
  bool left_in_word = false;  // the nearest strong letter to the left is in the same word
  // The words to the left, up to the nearest letter, are a Latin code that
  // ends in digits ("SA84") and groups of digits after it: the groups go on
  // with that value ("SA84 4500 0006 …"), whatever follows them.
  bool latin_value = false;
  bool word_ends_in_digit = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i]) {
      visual.push_back(u' ');
      latin_value = left == Strong::Ltr && word_ends_in_digit && (left_in_word || latin_value);
      left_in_word = false;
      continue;
    }
    const ItemClass& item = classes[i];
    UChar c = item.stand_in;
    const bool guessed = digits == Digits::Guessed || digits == Digits::Apart;
    if (guessed && i >= carried && (item.digit || item.sign)) {
      c = u'a';
    } else if (item.digit) {
      switch (digits) {
        case Digits::Guessed:
        case Digits::Apart: {
          const bool value = latin_value && digits == Digits::Guessed;
          const bool latin_before = left == Strong::Ltr && (rtl || left_in_word || value);
          if (right[i + 1] == Strong::Rtl && !latin_before) {
            c = 0x0660;
          } else if (left == Strong::Ltr) {
            c = u'a';
          }
          break;
        }
        case Digits::European:
          c = u'0';
          break;
        case Digits::Arabic:
          c = 0x0660;
          break;
        case Digits::Latin:
        case Digits::LatinNumbers:
          c = u'a';
          break;
      }
    } else if (digits == Digits::LatinNumbers && item.sign && digit_in_word(i)) {
      c = u'a';
    } else if (!brackets.empty() && brackets[i] != 0) {
      c = brackets[i];
    }
    if (item.strong != Strong::None) {
      left = item.strong;
      left_in_word = true;
      latin_value = false;
    }
    word_ends_in_digit = item.digit;
    visual.push_back(c);
  }
  return visual;
}

// A proposed logical order: the items' indices in logical order, and which
// items sit in a right-to-left run (their brackets may be drawn mirrored).
struct Reading {
  std::vector<int32_t> order;
  std::vector<bool> odd;
  bool operator==(const Reading&) const = default;
};

// The logical order whose display `visual` (stand-ins) is, by ICU's inverse
// algorithm; the identity when ICU fails.
Reading inverse(const std::u16string& visual, bool rtl) {
  Reading r{std::vector<int32_t>(visual.size()), std::vector<bool>(visual.size(), false)};
  UErrorCode status = U_ZERO_ERROR;
  UBiDi* bidi = reused(Use::Inverse);
  if (bidi == nullptr) status = U_MEMORY_ALLOCATION_ERROR;
  if (U_SUCCESS(status)) {
    ubidi_setPara(bidi, visual.data(), static_cast<int32_t>(visual.size()), rtl ? 1 : 0, nullptr, &status);
  }
  if (U_SUCCESS(status)) ubidi_getVisualMap(bidi, r.order.data(), &status);
  const UBiDiLevel* levels = U_SUCCESS(status) ? ubidi_getLevels(bidi, &status) : nullptr;
  if (U_FAILURE(status) || levels == nullptr) {
    std::iota(r.order.begin(), r.order.end(), 0);
    return r;
  }
  for (std::size_t i = 0; i < r.odd.size(); ++i) r.odd[i] = (levels[i] & 1) != 0;
  return r;
}

// A reading's characters in logical order, each with its item, the
// brackets of right-to-left runs mirrored when `mirror`.
struct Spelled {
  std::vector<char32_t> chars;
  std::vector<int32_t> item;
};

Spelled spell(const Items& items, const Pool& pool, const Reading& r, bool mirror) {
  Spelled s;
  std::size_t size = 0;
  for (const auto& it : items) size += it ? pool[*it].text.size() : 1;
  s.chars.reserve(size);
  s.item.reserve(size);
  for (int32_t index : r.order) {
    const auto& it = items[static_cast<std::size_t>(index)];
    if (!it) {
      s.chars.push_back(U' ');
      s.item.push_back(index);
      continue;
    }
    const bool flip = mirror && r.odd[static_cast<std::size_t>(index)];
    for (char32_t c : pool[*it].text) {
      s.chars.push_back(flip ? static_cast<char32_t>(u_charMirror(static_cast<UChar32>(c))) : c);
      s.item.push_back(index);
    }
  }
  return s;
}

void append_utf16(std::u16string& out, char32_t c) {
  if (c <= 0xFFFF) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

// Whether `s`, laid out forward as the line after `context.before` in a
// paragraph of `rtl`'s direction, shows its items in the order they are on
// the page (0, 1, … left to right).
bool reproduces(const Spelled& s, std::size_t count, const std::u16string& before, bool rtl) {
  // The thread's buffers, kept as the UBiDi objects are: a line is tried
  // several times.
  thread_local std::u16string para;
  thread_local std::vector<int32_t> item_of;  // per UTF-16 unit of the line
  thread_local std::vector<int32_t> map;
  para.assign(before);
  if (!para.empty()) para.push_back(u' ');
  const auto start = static_cast<int32_t>(para.size());
  item_of.clear();
  for (std::size_t k = 0; k < s.chars.size(); ++k) {
    const std::size_t was = para.size();
    append_utf16(para, s.chars[k]);
    item_of.insert(item_of.end(), para.size() - was, s.item[k]);
  }
  const auto limit = static_cast<int32_t>(para.size());
  UErrorCode status = U_ZERO_ERROR;
  UBiDi* paragraph = reused(Use::Paragraph);
  if (paragraph == nullptr) return false;
  ubidi_setPara(paragraph, para.data(), limit, rtl ? 1 : 0, nullptr, &status);
  UBiDi* shown = paragraph;
  if (U_SUCCESS(status) && start > 0) {
    shown = reused(Use::Line);
    if (shown == nullptr) return false;
    ubidi_setLine(paragraph, start, limit, shown, &status);
  }
  map.assign(static_cast<std::size_t>(limit - start), 0);
  if (U_SUCCESS(status)) ubidi_getVisualMap(shown, map.data(), &status);
  if (U_FAILURE(status)) return false;
  std::size_t next = 0;
  int32_t last = -1;
  for (int32_t logical : map) {
    if (logical < 0 || static_cast<std::size_t>(logical) >= item_of.size()) return false;
    const int32_t item = item_of[static_cast<std::size_t>(logical)];
    if (item == last) continue;
    if (static_cast<std::size_t>(item) != next) return false;
    last = item;
    ++next;
  }
  return next == count;
}

// A left-to-right line without right-to-left text or Arabic digits, after
// no right-to-left text in its paragraph, reads as drawn.
bool reads_as_drawn(const Items& items, const Pool& pool, const LineContext& context) {
  if (context.rtl || last_strong(context.before) == Strong::Rtl) return false;
  return std::none_of(items.begin(), items.end(), [&](const auto& item) {
    if (!item) return false;
    const std::u32string& text = pool[*item].text;
    return std::any_of(text.begin(), text.end(), [](char32_t c) {
      const UCharDirection d = direction_of(c);
      return d != U_LEFT_TO_RIGHT && d != U_EUROPEAN_NUMBER && d != U_EUROPEAN_NUMBER_SEPARATOR &&
             d != U_EUROPEAN_NUMBER_TERMINATOR && d != U_COMMON_NUMBER_SEPARATOR && d != U_OTHER_NEUTRAL &&
             d != U_WHITE_SPACE_NEUTRAL && d != U_DIR_NON_SPACING_MARK && d != U_BOUNDARY_NEUTRAL;
    });
  });
}

// The order of a line its producer reversed word by word: the words right
// to left, a word holding right-to-left letters read right to left, any
// other as drawn.
Reading words_reversed(const Items& items, const Pool& pool) {
  Reading r{{}, std::vector<bool>(items.size(), false)};
  std::size_t end = items.size();
  while (end > 0) {
    std::size_t begin = end;
    while (begin > 0 && items[begin - 1]) --begin;
    const bool rtl = std::any_of(items.begin() + static_cast<std::ptrdiff_t>(begin),
                                 items.begin() + static_cast<std::ptrdiff_t>(end),
                                 [&](const auto& it) { return strong_of(pool[*it].text) == Strong::Rtl; });
    for (std::size_t k = begin; k < end; ++k) {
      const std::size_t at = rtl ? end - 1 - (k - begin) : k;
      r.order.push_back(static_cast<int32_t>(at));
    }
    if (begin > 0) r.order.push_back(static_cast<int32_t>(begin - 1));  // the break before the word
    end = begin > 0 ? begin - 1 : 0;
  }
  return r;
}

// Whether a number in `chars` ends in a plus sign: "+966…" is written,
// "…966+" is not.
bool trailing_plus(const std::vector<char32_t>& chars) {
  for (std::size_t k = 1; k < chars.size(); ++k) {
    const bool ends = k + 1 == chars.size() || chars[k + 1] == U' ';
    if (chars[k] == U'+' && ends && direction_of(chars[k - 1]) == U_EUROPEAN_NUMBER) {
      return true;
    }
  }
  return false;
}

// How many times a letter of one direction touches one of the other in
// `chars` (marks between them aside): "وهويتهاd4f1" is seldom written, and
// a page shows it where a run of each direction ends at the same place
// ("هو … وهويتها 3d4f1a2562." laid out left to right puts "هو" beside
// "d4f1a2562").
int scripts_joined(const std::vector<char32_t>& chars) {
  int joins = 0;
  Strong previous = Strong::None;
  for (char32_t c : chars) {
    const UCharDirection d = direction_of(c);
    if (d == U_DIR_NON_SPACING_MARK) continue;
    const Strong here = d == U_LEFT_TO_RIGHT                                  ? Strong::Ltr
                        : d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC ? Strong::Rtl
                                                                              : Strong::None;
    joins += here != Strong::None && previous != Strong::None && here != previous;
    previous = here;
  }
  return joins;
}

// The spelling of the line's reading: the first proposal whose display is
// the page's (its brackets as written or mirrored, whichever pairs them
// better when both display alike), else the first proposal.
Spelled choose(const Items& items, const Pool& pool, const LineContext& context) {
  if (context.words_reversed) return spell(items, pool, words_reversed(items, pool), false);
  const Strong after = last_strong(context.before);
  const std::vector<ItemClass> classes = classes_of(items, pool);
  // A spelling, with how badly it pairs its brackets when that was counted
  // (-1 when not).
  struct Candidate {
    Spelled s;
    int faults = -1;
  };
  auto best_spelling = [&](const Reading& r, bool check, const std::u16string& before,
                           bool rtl) -> std::optional<Candidate> {
    Candidate written{spell(items, pool, r, false)};
    // The mirrored spelling differs only where a right-to-left run holds a
    // character that mirrors.
    bool differ = false;
    for (std::size_t i = 0; i < items.size() && !differ; ++i) differ = r.odd[i] && classes[i].mirrors;
    if (!differ) {
      if (!check || reproduces(written.s, items.size(), before, rtl)) return written;
      return std::nullopt;
    }
    Candidate mirrored{spell(items, pool, r, true)};
    mirrored.faults = unbalanced(mirrored.s.chars);
    written.faults = unbalanced(written.s.chars);
    const bool better = mirrored.faults < written.faults;
    if (!check) return better ? mirrored : written;
    const bool w = reproduces(written.s, items.size(), before, rtl);
    if (w && !better) return written;
    if (reproduces(mirrored.s, items.size(), before, rtl)) return mirrored;
    if (w) return written;
    return std::nullopt;
  };
  // No reading pairs its brackets better than least_unbalanced: one that
  // does as well, with no plus sign trailing a number and no letters of
  // both directions joined, is the best there is (counted once a reading
  // falls short of a perfect score).
  std::optional<std::tuple<bool, int, int>> least;
  // Several readings may display alike: "Tel" wrapped before "+966 11 …"
  // (the sign leads the number or trails the line), two placeholders of
  // the other direction side by side (two pairs of brackets, or one inside
  // the other around a blank), a number after Arabic text that ends where
  // Latin text begins. The number written with its plus sign first, the
  // brackets best paired and the fewest words joining letters of both
  // directions win; among equals, the first.
  std::vector<std::u16string> proposed;  // stand-ins already read, per direction
  std::vector<Reading> readings;         // and the readings they gave
  std::optional<Reading> first;
  for (const bool rtl : {context.rtl, !context.rtl}) {
    // The other direction is a fallback, read as a paragraph of its own.
    const std::u16string& before = rtl == context.rtl ? context.before : std::u16string();
    proposed.clear();
    readings.clear();
    std::optional<Spelled> best;
    std::tuple<bool, int, int> best_score;
    // Each way of taking the digits with each of the brackets: the digits
    // as guessed come first, whatever the brackets do. Pairs in the
    // direction their text shows go with the digits as guessed only (a
    // placeholder's number goes with its label).
    const std::vector<std::vector<char16_t>> choices = bracket_choices(items, pool, rtl);
    for (Digits digits :
         {Digits::Guessed, Digits::Apart, Digits::European, Digits::LatinNumbers, Digits::Latin, Digits::Arabic}) {
      const bool guessed = digits == Digits::Guessed || digits == Digits::Apart;
      const std::size_t tried = guessed ? choices.size() : std::min<std::size_t>(choices.size(), 2);
      for (const std::vector<char16_t>& brackets : std::span(choices).first(tried)) {
        std::u16string visual =
            stand_ins(classes, items, rtl, rtl == context.rtl ? after : Strong::None, digits, brackets);
        if (std::find(proposed.begin(), proposed.end(), visual) != proposed.end()) continue;
        Reading r = inverse(visual, rtl);
        proposed.push_back(std::move(visual));
        // Other stand-ins may give a reading already tried: it spells and
        // scores as it did then, and cannot do better.
        if (std::find(readings.begin(), readings.end(), r) != readings.end()) continue;
        readings.push_back(r);
        if (auto c = best_spelling(r, true, before, rtl)) {
          const std::vector<char32_t>& chars = c->s.chars;
          const std::tuple<bool, int, int> score{trailing_plus(chars), c->faults >= 0 ? c->faults : unbalanced(chars),
                                                 scripts_joined(chars)};
          if (score == std::tuple{false, 0, 0}) return std::move(c->s);
          if (!least) least = std::tuple{false, least_unbalanced(items, pool), 0};
          if (score == *least) return std::move(c->s);
          if (!best || score < best_score) {
            best = std::move(c->s);
            best_score = score;
          }
        }
        if (!first) first = std::move(r);
      }
    }
    if (best) return *best;
  }
  return std::move(best_spelling(*first, false, context.before, context.rtl)->s);
}

}  // namespace

Strong last_strong(std::u16string_view text) {
  for (std::size_t i = text.size(); i-- > 0;) {
    const UCharDirection d = direction_of(text[i]);
    if (d == U_LEFT_TO_RIGHT) return Strong::Ltr;
    if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC) return Strong::Rtl;
  }
  return Strong::None;
}

Items words_of(const Line& line, const Pool& pool) {
  // The usual gap between the glyphs of a word on this line: the median.
  std::vector<double> gaps;
  gaps.reserve(line.units.size());
  const Unit* previous = nullptr;
  for (std::uint32_t i : line.units) {
    const Unit& u = pool[i];
    if (u.space) {
      previous = nullptr;
      continue;
    }
    if (previous != nullptr) gaps.push_back(u.x0 - previous->x1);
    previous = &u;
  }
  double usual = 0;
  if (!gaps.empty()) {
    auto mid = gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2);
    std::nth_element(gaps.begin(), mid, gaps.end());
    usual = std::clamp(*mid, -kUsualGap * line.size, kUsualGap * line.size);
  }
  // A line whose words are parted by space glyphs parts two Arabic
  // letters without one only at a whole space: a wide join inside a word
  // (Amiri's) is no gap.
  const bool spaced = std::any_of(line.units.begin(), line.units.end(), [&](std::uint32_t i) { return pool[i].space; });
  Items items;
  items.reserve(line.units.size() + line.units.size() / 4);
  previous = nullptr;
  bool broken = false;
  for (std::uint32_t i : line.units) {
    const Unit& u = pool[i];
    if (u.space) {
      broken = previous != nullptr;
      continue;
    }
    if (previous != nullptr) {
      const double known = std::max(u.space_advance, previous->space_advance);
      const double space = known > 0 ? known : kUnknownSpace * std::max(u.size, previous->size);
      const bool letters = spaced && strong_of(u.text) == Strong::Rtl && strong_of(previous->text) == Strong::Rtl;
      const double share = letters ? kSpaceShareSpaced : kSpaceShare;
      if (broken || u.x0 - previous->x1 > usual + share * space) items.emplace_back(std::nullopt);
    }
    items.emplace_back(i);
    previous = &u;
    broken = false;
  }
  return items;
}

double first_word_width(const Line& line, const Pool& pool, bool rtl) {
  return first_word_width(words_of(line, pool), pool, rtl);
}

double first_word_width(const Items& items, const Pool& pool, bool rtl) {
  double x0 = 0, x1 = 0;
  bool any = false;
  for (std::size_t n = 0; n < items.size(); ++n) {
    const auto& item = items[rtl ? items.size() - 1 - n : n];
    if (!item) break;
    const Unit& u = pool[*item];
    x0 = any ? std::min(x0, u.x0) : u.x0;
    x1 = any ? std::max(x1, u.x1) : u.x1;
    any = true;
  }
  return any ? x1 - x0 : 0;
}

void append_logical(std::string& out, std::u16string& logical, const Items& items, const Pool& pool,
                    const LineContext& context) {
  logical.clear();
  if (items.empty()) return;
  if (reads_as_drawn(items, pool, context)) {
    for (const auto& item : items) {
      const char32_t* begin = item ? pool[*item].text.data() : U" ";
      const std::size_t n = item ? pool[*item].text.size() : 1;
      for (std::size_t k = 0; k < n; ++k) {
        text::append(out, begin[k]);
        append_utf16(logical, begin[k]);
      }
    }
    return;
  }
  const Spelled s = choose(items, pool, context);
  // Word breaks at the ends of the logical text (a break between runs can
  // land there) are left out, and two in a row written once.
  bool pending_space = false;
  bool any = false;
  for (std::size_t k = 0; k < s.chars.size(); ++k) {
    if (!items[static_cast<std::size_t>(s.item[k])]) {
      pending_space = any;
      continue;
    }
    if (pending_space) {
      out += ' ';
      logical.push_back(u' ');
    }
    pending_space = false;
    any = true;
    text::append(out, s.chars[k]);
    append_utf16(logical, s.chars[k]);
  }
}

void append_in_stream_order(std::string& out, std::u16string& logical, const Line& line, const Pool& pool) {
  logical.clear();
  std::vector<std::uint32_t> units = line.units;
  std::stable_sort(units.begin(), units.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return pool[a].seq < pool[b].seq; });
  // Words: glyphs between space glyphs, or apart by a gap.
  struct Word {
    std::vector<std::uint32_t> units;
    double x0, x1;
    bool leftward;
  };
  std::vector<Word> words;
  bool broken = true;
  for (std::uint32_t k : units) {
    const Unit& u = pool[k];
    if (u.space) {
      broken = true;
      continue;
    }
    if (!broken) {
      const Unit& last = pool[words.back().units.back()];
      const double gap = last.leftward ? last.x0 - u.x1 : u.x0 - last.x1;
      broken = last.leftward != u.leftward || gap > kLayerWordGap * std::max(u.size, last.size);
    }
    if (broken) words.push_back({{}, u.x0, u.x1, u.leftward});
    words.back().units.push_back(k);
    words.back().x0 = std::min(words.back().x0, u.x0);
    words.back().x1 = std::max(words.back().x1, u.x1);
    broken = false;
  }
  // A right-to-left line's words come from the right, so a code and the
  // digit groups that go on with it ("SA84 4500 … 5191") come groups first,
  // the code last and leftmost: such a run, without right-to-left letters,
  // each word left of the one before, reads from its code.
  auto text_of = [&](const Word& w) {
    std::u32string t;
    for (std::uint32_t k : w.units) t += pool[k].text;
    return t;
  };
  auto digit = [](char32_t c) { return c >= U'0' && c <= U'9'; };
  auto latin = [](char32_t c) { return (c | 0x20) >= U'a' && (c | 0x20) <= U'z'; };
  // "SA84": two Latin letters and two digits.
  auto code = [&](const std::u32string& t) {
    return t.size() == 4 && latin(t[0]) && latin(t[1]) && digit(t[2]) && digit(t[3]);
  };
  auto group = [&](const std::u32string& t) {
    return !t.empty() && t.size() <= 4 && std::all_of(t.begin(), t.end(), digit);
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!code(text_of(words[i]))) continue;
    // The groups go on at about the gap between the code and the first of
    // them, and hold no more digits than an IBAN's (a Saudi one's 20 after
    // its code): past that, or a wider gap, is another cell's number.
    const std::u32string c = text_of(words[i]);
    const std::size_t most = (c[0] | 0x20) == U's' && (c[1] | 0x20) == U'a' ? 20 : 30;
    std::size_t first = i, digits = 0;
    const double size = pool[words[i].units.front()].size;
    double gap = -1;
    while (first > 0 && group(text_of(words[first - 1])) && words[first].x1 <= words[first - 1].x0) {
      const double here = words[first - 1].x0 - words[first].x1;
      if (gap < 0) gap = here;
      digits += text_of(words[first - 1]).size();
      if (here > 1.5 * gap + 0.1 * size || digits > most) break;
      --first;
    }
    if (i - first >= kLayerCodeGroups) {
      std::reverse(words.begin() + static_cast<std::ptrdiff_t>(first),
                   words.begin() + static_cast<std::ptrdiff_t>(i + 1));
    }
  }
  // So does an international number shown in a right-to-left line, its
  // groups from the right and its plus sign after the country code ("3964
  // 805 56 966+"), which a layer that read the line from the left writes as
  // shown: no number is written so, and read from its code it is "+966 56 805
  // 3964".
  auto trailing_code = [&](const Word& w) {
    const std::u32string t = text_of(w);
    return t.size() >= 2 && t.size() <= 4 && t.back() == U'+' && std::all_of(t.begin(), t.end() - 1, digit) &&
           pool[w.units.back()].text == U"+";
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!trailing_code(words[i])) continue;
    std::size_t first = i;
    // The groups run one way along the line, each beside the one before.
    auto beside = [&](const Word& a, const Word& b) { return a.x1 <= b.x0 || b.x1 <= a.x0; };
    auto same_way = [&](std::size_t k) {
      return k + 1 >= i || (words[k].x0 < words[k + 1].x0) == (words[k + 1].x0 < words[k + 2].x0);
    };
    while (first > 0 && group(text_of(words[first - 1])) && beside(words[first - 1], words[first]) &&
           same_way(first - 1))
      --first;
    if (i - first < 2) continue;
    std::rotate(words[i].units.begin(), words[i].units.end() - 1, words[i].units.end());
    std::reverse(words.begin() + static_cast<std::ptrdiff_t>(first),
                 words.begin() + static_cast<std::ptrdiff_t>(i + 1));
  }
  for (std::size_t w = 0; w < words.size(); ++w) {
    if (w > 0) {
      out += ' ';
      logical.push_back(u' ');
    }
    for (std::uint32_t k : words[w].units) {
      for (char32_t c : pool[k].text) {
        text::append(out, c);
        append_utf16(logical, c);
      }
    }
  }
}

int reversed_by_hand(const Items& items, const Pool& pool, bool rtl) {
  // A number whose plus sign would trail it in one reading and lead it in
  // the other tells.
  const LineContext bidi{rtl, {}, false};
  const bool by_bidi = trailing_plus(choose(items, pool, bidi).chars);
  const bool by_hand = trailing_plus(spell(items, pool, words_reversed(items, pool), false).chars);
  return by_bidi == by_hand ? 0 : by_bidi ? 1 : -1;
}

}  // namespace orvek::documents::pdf::layout
