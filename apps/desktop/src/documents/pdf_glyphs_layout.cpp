// Page text from glyphs: lines, words, logical order, presentation forms.
// Tested by tests/documents/pdf_layout_test.cpp.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>
#include <optional>

#include <unicode/normalizer2.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "orvek/text/text.h"
#include "pdf_glyphs.h"

namespace orvek::documents::pdf {
namespace {

// Two glyphs sit on one line when their baselines differ by less than this
// share of the font size.
constexpr double kSameLine = 0.5;
// A gap wider than this share of the font size separates two words even
// without a space glyph between them (producers leave some spaces out).
// Glyphs inside a word, joined Arabic letters included, sit closer than a
// tenth of the size; a space is a quarter or more.
constexpr double kWordGap = 0.18;
// Columns (a table's, or a text set side by side in two languages): a gap
// of at least this share of the size, found at the same place between
// glyphs of at least this many lines in a run, parts each of those lines
// into segments, each read in its own direction.
constexpr double kGutterGap = 0.4;
constexpr std::size_t kGutterLines = 3;
// A mark drawn right after a letter belongs to it when its position lies
// within this share of the size from the letter; a letter carries at most
// this many marks drawn one by one.
constexpr double kMarkReach = 0.25;
constexpr std::uint32_t kMarksPerBase = 4;
// The same glyph drawn again this close (a bold imitation) is dropped.
constexpr double kDuplicate = 0.05;

bool is_presentation_form(char32_t c) { return (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFC); }

struct Unit {
  std::u32string text;
  double x0 = 0, x1 = 0, y = 0, size = 0;
  bool space = false;
  bool mark = false;
  bool has_ink = false;  // a mark's inked extent is known
  double ink0 = 0, ink1 = 0;
  std::int64_t joined = -1;  // the unit whose text took this one's (join_empty_components)
  [[nodiscard]] double centre() const { return (x0 + x1) / 2; }
};

using Pool = std::vector<Unit>;

struct Line {
  std::vector<std::uint32_t> units;  // indices into the page's pool, left to right
  double y = 0, size = 0;
  double x0 = 0, x1 = 0;
};

bool all_of_text(const std::u32string& text, auto pred) {
  return !text.empty() && std::all_of(text.begin(), text.end(), pred);
}

bool is_mark(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_MN_MASK | U_GC_ME_MASK)) != 0; }

// The character whose bidirectional class stands for the unit: its first
// strong one, else its first, as a BMP character.
UChar stand_in(const std::u32string& text) {
  char32_t pick = text.front();
  for (char32_t c : text) {
    const UCharDirection d = u_charDirection(static_cast<UChar32>(c));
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

enum class Strong { None, Ltr, Rtl };

Strong strong_of(const std::u32string& text) {
  for (char32_t c : text) {
    const UCharDirection d = u_charDirection(static_cast<UChar32>(c));
    if (d == U_LEFT_TO_RIGHT) return Strong::Ltr;
    if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC) return Strong::Rtl;
  }
  return Strong::None;
}

// Adds a mark whose ink is centred at `c` to `base`. A right-to-left
// ligature (lam-alef) takes it after the letter under that point, its
// letters sharing its width from the right; any other base after its text.
void add_mark(Unit& base, const std::u32string& mark, double c) {
  std::vector<std::size_t> letters;  // where each letter of the base starts
  for (std::size_t i = 0; i < base.text.size(); ++i) {
    if (!is_mark(base.text[i])) letters.push_back(i);
  }
  if (letters.size() < 2 || strong_of(base.text) != Strong::Rtl || !(base.x1 > base.x0)) {
    base.text += mark;
    return;
  }
  const double share = (base.x1 - c) / (base.x1 - base.x0) * static_cast<double>(letters.size());
  const std::size_t k = std::min(letters.size() - 1, static_cast<std::size_t>(std::max(0.0, share)));
  const std::size_t at = k + 1 < letters.size() ? letters[k + 1] : base.text.size();
  base.text.insert(at, mark);
}

// Some producers write a right-to-left ligature (lam-alef) as the ligature
// glyph, carrying its first letter, and an empty glyph of no width at its
// left edge carrying the second one (the mark on that letter drawn apart).
// Such a letter joins the ligature's unit, so that a mark lands on the
// letter of the ligature it sits over. `line.units` is in centre order.
void join_empty_components(Line& line, Pool& pool) {
  std::size_t kept = 0;
  for (std::size_t k = 0; k < line.units.size(); ++k) {
    Unit& z = pool[line.units[k]];
    const double near = kDuplicate * z.size;
    const bool empty_letter =
        !z.mark && !z.space && z.x1 - z.x0 < near && strong_of(z.text) == Strong::Rtl && z.joined < 0;
    Unit* into = nullptr;
    std::uint32_t into_index = 0;
    if (empty_letter) {
      for (std::size_t j = k + 1; j < line.units.size() && j <= k + 2; ++j) {
        Unit& b = pool[line.units[j]];
        if (b.mark || b.space || !(b.x1 - b.x0 >= near) || std::fabs(b.x0 - z.x0) > near) continue;
        if (strong_of(b.text) != Strong::Rtl) continue;
        into = &b;
        into_index = line.units[j];
        break;
      }
    }
    if (into == nullptr) {
      line.units[kept++] = line.units[k];
      continue;
    }
    into->text += z.text;
    z.joined = static_cast<std::int64_t>(into_index);
  }
  line.units.resize(kept);
}

// The lines of `bases` (pool indices in baseline order), top to bottom,
// each in centre order without repeated glyphs.
std::vector<Line> base_lines(Pool& pool, const std::vector<std::uint32_t>& bases) {
  std::vector<Line> lines;
  for (std::uint32_t i : bases) {
    const Unit& u = pool[i];
    if (lines.empty() || std::fabs(u.y - lines.back().y) > kSameLine * std::max(lines.back().size, u.size)) {
      lines.push_back(Line{{}, u.y, u.size});
    }
    lines.back().size = std::max(lines.back().size, u.size);
    lines.back().units.push_back(i);
  }
  for (Line& line : lines) {
    std::stable_sort(line.units.begin(), line.units.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return pool[a].centre() < pool[b].centre(); });
    std::size_t kept = 0;
    for (std::uint32_t i : line.units) {
      const Unit& u = pool[i];
      if (kept > 0) {
        const Unit& last = pool[line.units[kept - 1]];
        if (last.text == u.text && std::fabs(last.x0 - u.x0) < kDuplicate * u.size) continue;
      }
      line.units[kept++] = i;
    }
    line.units.resize(kept);
    join_empty_components(line, pool);
    line.x0 = pool[line.units.front()].x0;
    line.x1 = pool[line.units.back()].x1;
    for (std::uint32_t i : line.units) {
      line.x0 = std::min(line.x0, pool[i].x0);
      line.x1 = std::max(line.x1, pool[i].x1);
    }
  }
  return lines;
}

// Lines of one rotation, top to bottom; marks joined to the base glyph they
// sit on (their text appended to the base's in `pool`).
std::vector<Line> group_lines(Pool& pool) {
  std::vector<std::uint32_t> bases, marks;
  bases.reserve(pool.size());
  for (std::uint32_t i = 0; i < pool.size(); ++i) (pool[i].mark ? marks : bases).push_back(i);
  std::stable_sort(bases.begin(), bases.end(), [&](std::uint32_t a, std::uint32_t b) { return pool[a].y < pool[b].y; });
  std::vector<Line> lines = base_lines(pool, bases);
  // The line of a mark: the nearest by baseline within a size, lines being
  // in baseline order here.
  auto line_of = [&](const Unit& m) -> Line* {
    Line* best = nullptr;
    auto at = std::lower_bound(lines.begin(), lines.end(), m.y, [](const Line& l, double y) { return l.y < y; });
    for (auto it : {at, at == lines.begin() ? at : std::prev(at)}) {
      if (it == lines.end()) continue;
      const double d = std::fabs(m.y - it->y);
      if (d <= std::max(it->size, m.size) && (best == nullptr || d < std::fabs(m.y - best->y))) best = &*it;
    }
    return best;
  };
  // A mark whose ink is known belongs to the letter its ink overlaps most:
  // producers write a mark before or after its letter, and at an offset of
  // their own from it, so neither its place in the content nor its origin
  // tells. Otherwise it belongs to the base drawn just before it when that
  // one sits under it (producers draw a letter, then its marks; the mark's
  // own position may fall on the neighbouring letter). Otherwise, each
  // line's bases being in centre order, a mark finds its base by bisection.
  std::vector<Line> alone;
  for (std::uint32_t mi : marks) {
    Unit& m = pool[mi];
    if (m.has_ink) {
      if (Line* line = line_of(m)) {
        const double c = (m.ink0 + m.ink1) / 2;
        const auto& units = line->units;
        const auto near = std::lower_bound(units.begin(), units.end(), c,
                                           [&](std::uint32_t i, double x) { return pool[i].centre() < x; });
        const std::size_t mid = static_cast<std::size_t>(near - units.begin());
        Unit* base = nullptr;
        double most = 0;
        for (std::size_t k = mid >= 3 ? mid - 3 : 0; k < std::min(units.size(), mid + 3); ++k) {
          Unit& u = pool[units[k]];
          if (u.space) continue;
          const double overlap = std::min(u.x1, m.ink1) - std::max(u.x0, m.ink0);
          if (overlap > most) {
            most = overlap;
            base = &u;
          }
        }
        if (base != nullptr) {
          add_mark(*base, m.text, c);
          continue;
        }
      }
    }
    std::uint32_t b = mi;
    while (b > 0 && mi - b < kMarksPerBase && pool[b - 1].mark) --b;
    if (b > 0) {
      Unit& drawn = pool[b - 1];
      Unit& before = drawn.joined >= 0 ? pool[static_cast<std::size_t>(drawn.joined)] : drawn;
      const double c = m.centre();
      const double off = c < before.x0 ? before.x0 - c : c > before.x1 ? c - before.x1 : 0;
      if (!before.mark && !before.space && std::fabs(before.y - m.y) <= before.size &&
          off <= kMarkReach * before.size) {
        before.text += m.text;
        continue;
      }
    }
    Line* best = line_of(m);
    Unit* base = nullptr;
    if (best != nullptr) {
      const double c = m.centre();
      const auto& units = best->units;
      const auto near = std::lower_bound(units.begin(), units.end(), c,
                                         [&](std::uint32_t i, double x) { return pool[i].centre() < x; });
      const std::size_t mid = static_cast<std::size_t>(near - units.begin());
      double distance = 0;
      for (std::size_t k = mid >= 2 ? mid - 2 : 0; k < std::min(units.size(), mid + 2); ++k) {
        Unit& u = pool[units[k]];
        if (u.space) continue;
        const double d = c >= u.x0 && c <= u.x1 ? 0 : std::fabs(c - u.centre());
        if (base == nullptr || d < distance) {
          base = &u;
          distance = d;
        }
      }
    }
    if (base == nullptr) {
      m.mark = false;
      alone.push_back(Line{{mi}, m.y, m.size, m.x0, m.x1});
      continue;
    }
    base->text += m.text;
  }
  for (Line& line : alone) lines.push_back(std::move(line));
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.y < b.y; });
  return lines;
}

// Each line cut at the columns' gutters, segments left to right. A gutter
// runs down consecutive lines as a gap between glyphs, or beside a line
// that has text on one side of it only (a column's short last line).
std::vector<std::vector<Line>> split_at_gutters(const std::vector<Line>& lines, const Pool& pool) {
  struct Free {
    double a, b;
    bool interior;
  };
  struct Run {
    double a, b;
    std::size_t first;
    std::size_t interior;
  };
  constexpr double kFar = 1e300;
  std::vector<std::vector<double>> cuts(lines.size());
  auto close = [&](const Run& r, std::size_t end) {
    if (r.interior < kGutterLines) return;
    for (std::size_t i = r.first; i < end; ++i) cuts[i].push_back((r.a + r.b) / 2);
  };
  std::vector<Run> active;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    std::vector<Free> free{{-kFar, line.x0, false}};
    const Unit* previous = nullptr;
    for (std::uint32_t k : line.units) {
      const Unit& u = pool[k];
      if (u.space) continue;
      if (previous != nullptr && u.x0 - previous->x1 >= kGutterGap * line.size) {
        free.push_back({previous->x1, u.x0, true});
      }
      previous = &u;
    }
    free.push_back({line.x1, kFar, false});
    const bool near = i > 0 && line.y - lines[i - 1].y <= 2 * std::max(line.size, lines[i - 1].size);
    std::vector<Run> next;
    std::vector<bool> continued(free.size(), false);
    // Both lists are in x order: one merge pass finds the overlaps.
    std::size_t g = 0;
    for (const Run& r : active) {
      bool kept = false;
      if (near) {
        while (g < free.size() && free[g].b <= r.a) ++g;
        // The widest overlap carries the run on.
        std::size_t best = free.size();
        double widest = kGutterGap * line.size;
        for (std::size_t h = g; h < free.size() && free[h].a < r.b; ++h) {
          const double width = std::min(r.b, free[h].b) - std::max(r.a, free[h].a);
          if (width >= widest) {
            widest = width;
            best = h;
          }
        }
        if (best < free.size()) {
          next.push_back({std::max(r.a, free[best].a), std::min(r.b, free[best].b), r.first,
                          r.interior + (free[best].interior ? 1 : 0)});
          continued[best] = true;
          kept = true;
        }
      }
      if (!kept) close(r, i);
    }
    for (std::size_t h = 0; h < free.size(); ++h) {
      if (!continued[h] && free[h].interior) next.push_back({free[h].a, free[h].b, i, 1});
    }
    std::sort(next.begin(), next.end(), [](const Run& x, const Run& y) { return x.a < y.a; });
    active = std::move(next);
  }
  for (const Run& r : active) close(r, lines.size());
  std::vector<std::vector<Line>> rows(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::sort(cuts[i].begin(), cuts[i].end());
    std::size_t c = 0;
    for (std::uint32_t k : lines[i].units) {
      const Unit& u = pool[k];
      while (c < cuts[i].size() && u.centre() > cuts[i][c]) ++c;
      if (rows[i].size() <= c) {
        while (rows[i].size() <= c) rows[i].push_back(Line{{}, lines[i].y, lines[i].size, u.x0, u.x1});
      }
      Line& segment = rows[i][c];
      segment.units.push_back(k);
      segment.x0 = std::min(segment.x0, u.x0);
      segment.x1 = std::max(segment.x1, u.x1);
    }
    std::erase_if(rows[i], [](const Line& l) { return l.units.empty(); });
  }
  return rows;
}

// One line's items in visual order: units (their pool indices) and word
// breaks (nullopt).
using Items = std::vector<std::optional<std::uint32_t>>;

Items words_of(const Line& line, const Pool& pool) {
  Items items;
  items.reserve(line.units.size() + line.units.size() / 4);
  const Unit* previous = nullptr;
  bool broken = false;
  for (std::uint32_t i : line.units) {
    const Unit& u = pool[i];
    if (u.space) {
      broken = previous != nullptr;
      continue;
    }
    if (previous != nullptr && (broken || u.x0 - previous->x1 > kWordGap * std::max(u.size, previous->size))) {
      items.emplace_back(std::nullopt);
    }
    items.emplace_back(i);
    previous = &u;
    broken = false;
  }
  return items;
}

// The width of a line's first word: its rightmost when it reads right to
// left, else its leftmost.
double first_word_width(const Line& line, const Pool& pool, bool rtl) {
  const Items items = words_of(line, pool);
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

struct BidiDeleter {
  void operator()(UBiDi* b) const { ubidi_close(b); }
};

bool is_digit_unit(const std::u32string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char32_t c) { return u_charDirection(static_cast<UChar32>(c)) == U_EUROPEAN_NUMBER; });
}

// The stand-ins of a line's items, in visual order, for the inverse
// bidirectional algorithm (visual to logical). Visual order alone cannot
// tell every number's logical place, so digits get the class of the run
// they most likely came from:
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
std::u16string stand_ins(const Pool& pool, const Items& items, bool rtl, bool after_arabic) {
  std::u16string visual;
  visual.reserve(items.size());
  std::vector<Strong> strong(items.size(), Strong::None);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i]) strong[i] = strong_of(pool[*items[i]].text);
  }
  // The nearest strong direction to the right of each item.
  std::vector<Strong> right(items.size() + 1, Strong::None);
  // A line that carries on a right-to-left paragraph whose previous line
  // ended with Arabic text starts after that text.
  if (after_arabic) right[items.size()] = Strong::Rtl;
  for (std::size_t i = items.size(); i-- > 0;) right[i] = strong[i] != Strong::None ? strong[i] : right[i + 1];
  Strong left = Strong::None;
  bool left_in_word = false;  // the nearest strong letter to the left is in the same word
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i]) {
      visual.push_back(u' ');
      left_in_word = false;
      continue;
    }
    const std::u32string& text = pool[*items[i]].text;
    UChar c = stand_in(text);
    if (is_digit_unit(text)) {
      const bool latin_before = left == Strong::Ltr && (rtl || left_in_word);
      if (right[i + 1] == Strong::Rtl && !latin_before) {
        c = 0x0660;
      } else if (left == Strong::Ltr) {
        c = u'a';
      }
    }
    if (strong[i] != Strong::None) {
      left = strong[i];
      left_in_word = true;
    }
    visual.push_back(c);
  }
  return visual;
}

// Closing brackets met before their opening ones, in logical order.
int unbalanced(const std::vector<char32_t>& brackets) {
  int depth = 0, faults = 0;
  for (char32_t c : brackets) {
    const UBidiPairedBracketType t = static_cast<UBidiPairedBracketType>(
        u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_BIDI_PAIRED_BRACKET_TYPE));
    if (t == U_BPT_OPEN) ++depth;
    if (t == U_BPT_CLOSE) (depth > 0 ? --depth : ++faults);
  }
  return faults + depth;
}

// Appends the line in logical order. Producers write a bracket in a
// right-to-left run as the character it stands for (the shaper draws its
// mirror image); a few write the shape. The brackets of right-to-left runs
// are mirrored only when that pairs them better.
void append_logical(std::string& out, const Line& line, const Pool& pool, bool rtl, bool after_arabic) {
  const Items items = words_of(line, pool);
  if (items.empty()) return;
  // A left-to-right line without right-to-left text or Arabic digits reads
  // as drawn.
  const bool plain = !rtl && std::none_of(items.begin(), items.end(), [&](const auto& item) {
    if (!item) return false;
    const std::u32string& text = pool[*item].text;
    return std::any_of(text.begin(), text.end(), [](char32_t c) {
      const UCharDirection d = u_charDirection(static_cast<UChar32>(c));
      return d != U_LEFT_TO_RIGHT && d != U_EUROPEAN_NUMBER && d != U_EUROPEAN_NUMBER_SEPARATOR &&
             d != U_EUROPEAN_NUMBER_TERMINATOR && d != U_COMMON_NUMBER_SEPARATOR && d != U_OTHER_NEUTRAL &&
             d != U_WHITE_SPACE_NEUTRAL && d != U_DIR_NON_SPACING_MARK && d != U_BOUNDARY_NEUTRAL;
    });
  });
  if (plain) {
    for (const auto& item : items) {
      if (!item) {
        out += ' ';
        continue;
      }
      for (char32_t c : pool[*item].text) text::append(out, c);
    }
    return;
  }
  const std::u16string visual = stand_ins(pool, items, rtl, rtl && after_arabic);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UBiDi, BidiDeleter> bidi(ubidi_openSized(static_cast<int32_t>(visual.size()), 0, &status));
  std::vector<int32_t> order(visual.size());
  if (U_SUCCESS(status)) {
    // The items are in visual order: the inverse algorithm gives the
    // logical order whose display they are.
    ubidi_setReorderingMode(bidi.get(), UBIDI_REORDER_INVERSE_LIKE_DIRECT);
    ubidi_setPara(bidi.get(), visual.data(), static_cast<int32_t>(visual.size()), rtl ? 1 : 0, nullptr, &status);
  }
  if (U_SUCCESS(status)) ubidi_getVisualMap(bidi.get(), order.data(), &status);
  std::vector<bool> odd(visual.size(), false);
  if (U_FAILURE(status)) {
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
  } else {
    for (std::size_t i = 0; i < odd.size(); ++i)
      odd[i] = (ubidi_getLevelAt(bidi.get(), static_cast<int32_t>(i)) & 1) != 0;
  }
  std::vector<char32_t> as_written, mirrored;
  for (int32_t index : order) {
    const auto& item = items[static_cast<std::size_t>(index)];
    if (!item) continue;
    for (char32_t c : pool[*item].text) {
      as_written.push_back(c);
      mirrored.push_back(
          odd[static_cast<std::size_t>(index)] ? static_cast<char32_t>(u_charMirror(static_cast<UChar32>(c))) : c);
    }
  }
  const bool mirror = unbalanced(mirrored) < unbalanced(as_written);
  const std::vector<char32_t>& chars = mirror ? mirrored : as_written;
  std::size_t next = 0;
  bool pending_space = false;
  bool any = false;
  for (int32_t index : order) {
    const auto& item = items[static_cast<std::size_t>(index)];
    if (!item) {
      pending_space = any;
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    any = true;
    for (std::size_t k = 0; k < pool[*item].text.size(); ++k) text::append(out, chars[next++]);
  }
}

}  // namespace

std::u32string fold_arabic_presentation_forms(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  for (char32_t c : text) {
    if (!is_presentation_form(c) || U_FAILURE(status)) {
      out.push_back(c);
      continue;
    }
    UErrorCode s = U_ZERO_ERROR;
    const icu::UnicodeString folded = nfkc->normalize(icu::UnicodeString(static_cast<UChar32>(c)), s);
    if (U_FAILURE(s) || folded.isEmpty()) {
      out.push_back(c);
      continue;
    }
    // The isolated forms of the vowel marks (and of shadda with a vowel)
    // decompose to a space and the marks: the marks alone are the text.
    const bool mark_form = (c >= 0xFC5E && c <= 0xFC63) || (c >= 0xFE70 && c <= 0xFE7E && c % 2 == 0);
    for (int32_t i = mark_form && folded.charAt(0) == u' ' ? 1 : 0; i < folded.length();) {
      const UChar32 d = folded.char32At(i);
      out.push_back(static_cast<char32_t>(d));
      i += U16_LENGTH(d);
    }
  }
  return out;
}

namespace {

// The units of one rotation's glyphs; glyphs without text or with a
// position that is not finite are left out.
Pool units_of(std::vector<Glyph>& glyphs, int rotation) {
  Pool pool;
  pool.reserve(glyphs.size());
  for (Glyph& g : glyphs) {
    if (g.rotation != rotation || g.text.empty()) continue;
    if (!std::isfinite(g.x0) || !std::isfinite(g.x1) || !std::isfinite(g.y) || !(g.size > 0) ||
        !std::isfinite(g.size)) {
      continue;
    }
    Unit u;
    u.text = std::any_of(g.text.begin(), g.text.end(), is_presentation_form) ? fold_arabic_presentation_forms(g.text)
                                                                             : std::move(g.text);
    u.x0 = g.x0;
    u.x1 = g.x1;
    u.y = g.y;
    u.size = g.size;
    u.has_ink = g.has_ink && std::isfinite(g.ink0) && std::isfinite(g.ink1) && g.ink0 <= g.ink1;
    u.ink0 = g.ink0;
    u.ink1 = g.ink1;
    u.space = all_of_text(u.text, [](char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; });
    u.mark = !u.space && all_of_text(u.text, is_mark);
    pool.push_back(std::move(u));
  }
  return pool;
}

// Where a rotation's text lies along the baseline: the text's own edges
// and, when the page's size is known, the page's.
struct Extent {
  double left = 0, right = 0;
  bool page_edge = false;
  double page_lo = 0, page_hi = 0;
};

// One segment of a line and what its own text says of its direction.
struct Segment {
  const Line* line;
  Strong direction = Strong::None;  // None: its text and place do not tell
  Strong by_letters = Strong::Ltr;  // that of most of its letters
  bool letters = false;
  bool one_direction = false;  // its letters are all of one direction
  Strong leftmost = Strong::None;
  std::size_t ltr_letters = 0, rtl_letters = 0;
};

// A segment holding only one direction takes it; a column's segment of
// mixed text that of most of its letters; a whole line of mixed text the
// side it is aligned to, else (`direction` None) it is left to its
// neighbours and the page.
Segment classify(const Line& line, bool column, const Extent& extent, const Pool& pool) {
  Segment seg{&line};
  std::size_t l = 0, r = 0;
  for (std::uint32_t k : line.units) {
    for (char32_t c : pool[k].text) {
      const UCharDirection d = u_charDirection(static_cast<UChar32>(c));
      l += d == U_LEFT_TO_RIGHT;
      r += d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC;
    }
  }
  seg.ltr_letters = l;
  seg.rtl_letters = r;
  seg.by_letters = r > l ? Strong::Rtl : Strong::Ltr;
  // A paragraph's first strong letter sets its direction, and it shows at
  // the line's left end when left to right, at its right end when right to
  // left: a line that begins and ends with letters of one direction reads
  // in it, however many letters the other has.
  Strong leftmost = Strong::None, rightmost = Strong::None;
  for (std::uint32_t k : line.units) {
    const Strong d = strong_of(pool[k].text);
    if (d == Strong::None) continue;
    if (leftmost == Strong::None) leftmost = d;
    rightmost = d;
  }
  seg.letters = l + r > 0;
  seg.leftmost = leftmost;
  seg.one_direction = (l == 0) != (r == 0);
  if (seg.one_direction) {
    seg.direction = r > 0 ? Strong::Rtl : Strong::Ltr;
  } else if (l == 0) {
    seg.direction = Strong::Ltr;
  } else if (leftmost == rightmost) {
    seg.direction = leftmost;
  } else if (column) {
    seg.direction = seg.by_letters;  // a column's segment: the page's other columns say nothing of it
  } else {
    const double left_gap = line.x0 - extent.left, right_gap = extent.right - line.x1;
    if (right_gap + line.size < left_gap) seg.direction = Strong::Rtl;
    if (left_gap + line.size < right_gap) seg.direction = Strong::Ltr;
    if (seg.direction == Strong::None && extent.page_edge) {
      // The line spans the page's text: the page's own edges tell, when
      // one margin is clearly wider than the other.
      const double to_left = line.x0 - extent.page_lo, to_right = extent.page_hi - line.x1;
      if (2 * to_right + line.size < to_left) seg.direction = Strong::Rtl;
      if (2 * to_left + line.size < to_right) seg.direction = Strong::Ltr;
    }
  }
  return seg;
}

// Line pitches between one-segment lines: a page whose paragraphs are set
// apart by space shows two, the smaller one within paragraphs.
struct Pitches {
  double least = 0, most = 0;
  [[nodiscard]] bool spaced(double size) const { return most > least + size / 2; }
};

Pitches pitches_of(const std::vector<std::vector<Line>>& rows) {
  Pitches p;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (rows[i].size() != 1 || rows[i - 1].size() != 1) continue;
    const double pitch = rows[i][0].y - rows[i - 1][0].y;
    if (!(pitch > 0) || pitch > 3 * std::max(rows[i][0].size, rows[i - 1][0].size)) continue;
    p.least = p.least == 0 ? pitch : std::min(p.least, pitch);
    p.most = std::max(p.most, pitch);
  }
  return p;
}

// Appends one rotation's rows, each in its direction, lines joined by '\n'.
void append_rows(std::string& out, const std::vector<std::vector<Line>>& rows, const Pool& pool, const Extent& extent) {
  std::vector<std::vector<Segment>> segments(rows.size());
  std::vector<Strong> row_letters(rows.size(), Strong::Ltr);
  int rtl_lines = 0, ltr_lines = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::size_t row_l = 0, row_r = 0;
    for (const Line& line : rows[i]) {
      Segment seg = classify(line, rows[i].size() > 1, extent, pool);
      if (seg.one_direction) (seg.direction == Strong::Rtl ? rtl_lines : ltr_lines)++;
      row_l += seg.ltr_letters;
      row_r += seg.rtl_letters;
      segments[i].push_back(seg);
    }
    row_letters[i] = row_r > row_l ? Strong::Rtl : Strong::Ltr;
  }
  // The direction most one-direction segments of the page have, else the
  // text's own.
  auto fallback = [&](Strong own) {
    return rtl_lines == ltr_lines ? own : rtl_lines > ltr_lines ? Strong::Rtl : Strong::Ltr;
  };
  const Pitches pitches = pitches_of(rows);
  std::vector<Strong> resolved(rows.size(), Strong::None);  // of one-segment rows
  // Whether row `i` carries on the paragraph of the line above it, read in
  // `rtl`'s direction: it sits at a pitch within paragraphs, and the line
  // above leaves too little room on its ragged side for this line's first
  // word (the line above wrapped there).
  auto carries_on = [&](std::size_t i, bool rtl) {
    const Line& above = *segments[i - 1][0].line;
    const Line& here = *segments[i][0].line;
    const double size = std::max(above.size, here.size);
    const double pitch = here.y - above.y;
    const bool near = pitches.spaced(size) ? pitch <= (pitches.least + pitches.most) / 2 : pitch <= 2 * size;
    const double room = rtl ? above.x0 - extent.left : extent.right - above.x1;
    return near && room < first_word_width(here, pool, rtl) + size / 2;
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!out.empty() && out.back() != '\n') out += '\n';
    std::vector<Segment>& row = segments[i];
    if (row.size() > 1 && fallback(row_letters[i]) == Strong::Rtl) std::reverse(row.begin(), row.end());
    const bool after_line = i > 0 && row.size() == 1 && segments[i - 1].size() == 1;
    // A line wrapped from the right-to-left line above it that ends (on its
    // left) with Arabic text, on a page whose paragraphs are set apart by
    // space: numbers at the start of such a line follow that Arabic text,
    // and a line of numbers alone reads right to left. Without space
    // between paragraphs a new one after a full line looks the same: no
    // line is taken as wrapped there.
    const bool wrapped = after_line && resolved[i - 1] == Strong::Rtl && segments[i - 1][0].leftmost == Strong::Rtl &&
                         pitches.spaced(std::max(row[0].line->size, segments[i - 1][0].line->size)) &&
                         carries_on(i, true);
    // A line of mixed text that neither its ends nor its alignment decide
    // (a full line) takes the direction of the paragraph it carries on.
    Strong carried = Strong::None;
    if (after_line && row[0].direction == Strong::None && row[0].letters && resolved[i - 1] != Strong::None &&
        carries_on(i, resolved[i - 1] == Strong::Rtl)) {
      carried = resolved[i - 1];
    }
    for (std::size_t k = 0; k < row.size(); ++k) {
      if (k > 0) out += ' ';
      Strong d = row[k].direction != Strong::None ? row[k].direction
                 : carried != Strong::None        ? carried
                                                  : fallback(row[k].by_letters);
      if (wrapped && !row[k].letters) d = Strong::Rtl;
      if (row.size() == 1) resolved[i] = d;
      append_logical(out, *row[k].line, pool, d == Strong::Rtl, wrapped);
    }
  }
}

}  // namespace

std::string lay_out_glyphs(std::vector<Glyph> glyphs, PageBox page) {
  if (glyphs.size() > kMaxPageGlyphs) glyphs.resize(kMaxPageGlyphs);
  std::string out;
  for (int rotation = 0; rotation < 4; ++rotation) {
    Pool pool = units_of(glyphs, rotation);
    if (pool.empty()) continue;
    const std::vector<std::vector<Line>> rows = split_at_gutters(group_lines(pool), pool);
    Extent extent{rows.front().front().x0, rows.front().back().x1};
    for (const auto& row : rows) {
      extent.left = std::min(extent.left, row.front().x0);
      extent.right = std::max(extent.right, row.back().x1);
    }
    // The page's extent along the baseline in this rotation's frame.
    const double along = rotation % 2 == 0 ? page.width : page.height;
    extent.page_edge = along > 0 && std::isfinite(along);
    extent.page_lo = rotation < 2 ? 0 : -along;
    extent.page_hi = rotation < 2 ? along : 0;
    append_rows(out, rows, pool, extent);
  }
  return out;
}

}  // namespace orvek::documents::pdf
