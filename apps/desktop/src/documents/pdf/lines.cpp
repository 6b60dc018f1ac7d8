// Lines of a page's units: glyphs on one baseline left to right, marks on
// the letters they sit on, ligatures written as a glyph and an empty one
// joined, and leftward-drawn words in their stream order (layout.h).
// Tested by tests/documents/pdf_layout_test.cpp.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include <string>
#include <string_view>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "layout.h"

namespace orvek::documents::pdf::layout {

bool is_presentation_form(char32_t c) { return (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFC); }

bool is_mark(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_MN_MASK | U_GC_ME_MASK)) != 0; }

Strong strong_of(std::u32string_view text) {
  for (char32_t c : text) {
    const UCharDirection d = direction_of(c);
    if (d == U_LEFT_TO_RIGHT) return Strong::Ltr;
    if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC) return Strong::Rtl;
  }
  return Strong::None;
}

namespace {

// Two glyphs sit on one line when their baselines differ by less than this
// share of the font size.
constexpr double kSameLine = 0.5;
// A mark drawn right after a letter belongs to it when its position lies
// within this share of the size from the letter; a letter carries at most
// this many marks drawn one by one.
constexpr double kMarkReach = 0.25;
constexpr std::uint32_t kMarksPerBase = 4;
// The same glyph drawn again this close (a bold imitation) is dropped.
constexpr double kDuplicate = 0.05;
// Pieces of a word touch: their edges within this share of the size.
constexpr double kPieceTouch = 0.05;
// Leftward-drawn glyphs closer than this share of the size are one word.
constexpr double kLeftwardJoin = 0.15;
// A footnote mark: smaller than this share of its line's size, its
// baseline raised by more than this share of it.
constexpr double kRaisedSize = 0.8;
constexpr double kRaisedRise = 0.2;

bool all_of_text(const std::u32string& text, auto pred) {
  return !text.empty() && std::all_of(text.begin(), text.end(), pred);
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
    // Most producers draw a line's glyphs left to right already.
    const auto by_centre = [&](std::uint32_t a, std::uint32_t b) { return pool[a].centre() < pool[b].centre(); };
    if (!std::is_sorted(line.units.begin(), line.units.end(), by_centre)) {
      // Sorted by centres taken once, beside their units.
      std::vector<std::pair<double, std::uint32_t>> keyed;
      keyed.reserve(line.units.size());
      for (std::uint32_t i : line.units) keyed.emplace_back(pool[i].centre(), i);
      std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (std::size_t k = 0; k < keyed.size(); ++k) line.units[k] = keyed[k].second;
    }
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

// A digit set small and raised on its line is a footnote mark: it reads as
// the superscript digit a reader sees, so that it joins no number
// ("300457812900003.¹", not the decimal "300457812900003.1").
void mark_footnotes(const Line& line, Pool& pool) {
  static constexpr char32_t kSuperscript[] = {U'⁰', U'¹', U'²', U'³', U'⁴', U'⁵', U'⁶', U'⁷', U'⁸', U'⁹'};
  // Raised against a neighbour on the line (the line's own baseline may
  // be the mark's: lines take the first of their glyphs' baselines).
  auto raised = [&](const Unit& u, std::size_t n) {
    if (n >= line.units.size()) return false;
    const Unit& b = pool[line.units[n]];
    return !b.space && u.size < kRaisedSize * b.size && u.y < b.y - kRaisedRise * b.size;
  };
  for (std::size_t n = 0; n < line.units.size(); ++n) {
    Unit& u = pool[line.units[n]];
    if (u.text.size() != 1 || u.text[0] < U'0' || u.text[0] > U'9') continue;
    if ((n > 0 && raised(u, n - 1)) || raised(u, n + 1)) u.text[0] = kSuperscript[u.text[0] - U'0'];
  }
}

// `u` joined to the unit `word`: its text after the word's, the word's
// extent widened to it.
void take_into(Unit& word, const Unit& u) {
  word.text += u.text;
  word.x0 = std::min(word.x0, u.x0);
  word.x1 = std::max(word.x1, u.x1);
  word.space_advance = std::max(word.space_advance, u.space_advance);
}

// Glyphs drawn with leftward advance (a mirrored text matrix, as text
// recognition writes its invisible layer) come in logical order, whatever
// their script: the glyphs of such a word, neighbours on the line and drawn
// one after the other, become one unit carrying their text in stream order.
// `line.units` is in centre order; the joined units are added to `pool`.
void join_leftward_words(Line& line, Pool& pool) {
  std::vector<std::uint32_t> units;
  units.reserve(line.units.size());
  for (std::size_t k = 0; k < line.units.size();) {
    std::size_t end = k + 1;
    auto joins = [&](std::size_t a) {
      const Unit& left = pool[line.units[a - 1]];
      const Unit& right = pool[line.units[a]];
      return left.leftward && right.leftward && !left.space && !right.space && left.seq > right.seq &&
             left.seq - right.seq <= kMarksPerBase + 1 &&
             right.x0 - left.x1 < kLeftwardJoin * std::max(left.size, right.size);
    };
    while (end < line.units.size() && joins(end)) ++end;
    if (end == k + 1) {
      units.push_back(line.units[k]);
      k = end;
      continue;
    }
    Unit word = pool[line.units[end - 1]];  // the rightmost, drawn first
    for (std::size_t j = end - 1; j-- > k;) take_into(word, pool[line.units[j]]);
    units.push_back(static_cast<std::uint32_t>(pool.size()));
    pool.push_back(std::move(word));
    k = end;
  }
  line.units = std::move(units);
}

// A word a producer broke into pieces at its break opportunities and set
// from the right in a right-to-left line, each piece drawn left to right
// and the pieces one after another in logical order (WeasyPrint:
// "faisal.dosari@example.com" shows as "example.comfaisal.dosari@", the
// right piece drawn first), becomes one unit carrying its pieces' text in
// the order they are drawn. Pieces touch, hold no right-to-left letter
// and two glyphs or more each, and break after punctuation.
void join_pieces_set_from_the_right(Line& line, Pool& pool) {
  auto piece_of = [&](const Unit& u) { return !u.space && !u.mark && !u.leftward && strong_of(u.text) != Strong::Rtl; };
  auto touch = [&](const Unit& left, const Unit& right) {
    return std::fabs(right.x0 - left.x1) <= kPieceTouch * std::max(left.size, right.size);
  };
  // Most lines have no place where the stream goes back between touching
  // glyphs: left as they are.
  bool back = false;
  for (std::size_t n = 1; n < line.units.size() && !back; ++n) {
    const Unit& left = pool[line.units[n - 1]];
    const Unit& right = pool[line.units[n]];
    back = right.seq < left.seq && piece_of(left) && piece_of(right) && touch(left, right);
  }
  if (!back) return;
  std::vector<std::uint32_t> units;
  units.reserve(line.units.size());
  std::vector<std::pair<std::size_t, std::size_t>> pieces;  // [first, end) of line.units
  for (std::size_t k = 0; k < line.units.size();) {
    // A run of touching units; pieces where the stream goes back.
    std::size_t end = k + 1;
    while (end < line.units.size() && piece_of(pool[line.units[k]]) && piece_of(pool[line.units[end]]) &&
           touch(pool[line.units[end - 1]], pool[line.units[end]]))
      ++end;
    pieces.clear();
    for (std::size_t j = k; j < end; ++j) {
      if (j == k || pool[line.units[j]].seq < pool[line.units[j - 1]].seq) {
        pieces.emplace_back(j, j + 1);
      } else {
        pieces.back().second = j + 1;
      }
    }
    // Each piece drawn wholly after the one on its right.
    bool from_right = pieces.size() >= 2;
    for (std::size_t p = 0; p < pieces.size() && from_right; ++p) {
      from_right = pieces[p].second - pieces[p].first >= 2;
      if (p + 1 < pieces.size()) {
        const auto [a, b] = pieces[p];
        const auto [c, d] = pieces[p + 1];
        std::uint32_t least = pool[line.units[a]].seq, most = pool[line.units[d - 1]].seq;
        for (std::size_t j = a; j < b; ++j) least = std::min(least, pool[line.units[j]].seq);
        for (std::size_t j = c; j < d; ++j) most = std::max(most, pool[line.units[j]].seq);
        // The piece on the right, drawn first, ends where a line may
        // break: after a mark of punctuation ("@", "/", "-", "."), not
        // between letters and digits ("SA" and "69", which a producer may
        // draw as runs of their own).
        const std::u32string& last = pool[line.units[d - 1]].text;
        from_right = from_right && least > most && !last.empty() && u_ispunct(static_cast<UChar32>(last.back()));
      }
    }
    if (!from_right) {
      for (std::size_t j = k; j < end; ++j) units.push_back(line.units[j]);
      k = end;
      continue;
    }
    Unit word = pool[line.units[pieces.back().first]];
    word.text.clear();
    for (std::size_t p = pieces.size(); p-- > 0;) {
      for (std::size_t j = pieces[p].first; j < pieces[p].second; ++j) take_into(word, pool[line.units[j]]);
    }
    units.push_back(static_cast<std::uint32_t>(pool.size()));
    pool.push_back(std::move(word));
    k = end;
  }
  line.units = std::move(units);
}

}  // namespace

// Lines of one rotation, top to bottom; marks joined to the base glyph they
// sit on (their text appended to the base's in `pool`).
std::vector<Line> group_lines(Pool& pool, bool leftward_words) {
  std::vector<std::uint32_t> bases, marks;
  bases.reserve(pool.size());
  for (std::uint32_t i = 0; i < pool.size(); ++i) (pool[i].mark ? marks : bases).push_back(i);
  const auto by_y = [&](std::uint32_t a, std::uint32_t b) { return pool[a].y < pool[b].y; };
  if (!std::is_sorted(bases.begin(), bases.end(), by_y)) std::stable_sort(bases.begin(), bases.end(), by_y);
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
      // A leftward-drawn mark follows its letter in the stream, at a place
      // of its own.
      const bool leftward = m.leftward && before.leftward;
      if (!before.mark && !before.space && std::fabs(before.y - m.y) <= before.size &&
          (leftward || off <= kMarkReach * before.size)) {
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
  for (const Line& line : lines) mark_footnotes(line, pool);
  if (leftward_words) {
    for (Line& line : lines) {
      join_leftward_words(line, pool);
      join_pieces_set_from_the_right(line, pool);
    }
  }
  return lines;
}

namespace {

// A word of digits, with a leading or trailing plus sign at most ("+966",
// drawn "966+"): its digits, else empty. UTF-8 or UTF-32.
template <typename Char>
std::string digits_of_number(std::basic_string_view<Char> word) {
  std::string digits;
  for (std::size_t k = 0; k < word.size(); ++k) {
    const auto c = static_cast<char32_t>(word[k]);
    if (c >= U'0' && c <= U'9') {
      digits += static_cast<char>(c);
    } else if (c != U'+' || (k != 0 && k + 1 != word.size())) {
      return {};
    }
  }
  return digits;
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

bool digit_word(std::string_view w) {
  return !w.empty() && w.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

void read_boxed_runs(std::string& out, std::size_t from, std::u16string& logical, const Line& line, const Items& items,
                     const Pool& pool) {
  // The line's number words as drawn, left to right, in runs of words next
  // to each other; and the spaces drawn and taken back (the next glyph
  // starts inside the space's own advance).
  std::vector<std::vector<std::string>> drawn(1);
  std::size_t taken_back = 0;
  std::u32string word;
  auto end_word = [&] {
    std::string digits = digits_of_number(std::u32string_view(word));
    if (!digits.empty()) {
      drawn.back().push_back(std::move(digits));
    } else if (!word.empty() && !drawn.back().empty()) {
      drawn.emplace_back();
    }
    word.clear();
  };
  for (const auto& item : items) {
    if (item) {
      word += pool[*item].text;
    } else {
      end_word();
    }
  }
  end_word();
  for (std::size_t n = 0; n < line.units.size(); ++n) {
    const Unit& u = pool[line.units[n]];
    if (!u.space) continue;
    std::size_t next = n + 1;
    while (next < line.units.size() && pool[line.units[next]].space) ++next;
    if (next < line.units.size() && pool[line.units[next]].x0 < (u.x0 + u.x1) / 2) ++taken_back;
  }
  std::string_view text(out);
  text.remove_prefix(from);
  std::vector<std::string_view> words = split_words(text);
  std::vector<std::string> fixed;
  fixed.reserve(words.size());
  for (std::size_t i = 0; i < words.size();) {
    std::size_t j = i;
    std::vector<std::string> digits;
    for (; j < words.size(); ++j) {
      std::string d = digits_of_number(words[j]);
      if (d.empty()) break;
      digits.push_back(std::move(d));
    }
    if (j - i >= 2) {
      // Read from the right: the run's digits reversed are groups drawn
      // next to each other, left to right.
      std::vector<std::string> reversed(digits.rbegin(), digits.rend());
      const bool from_right = std::any_of(drawn.begin(), drawn.end(), [&](const std::vector<std::string>& run) {
        return std::search(run.begin(), run.end(), reversed.begin(), reversed.end()) != run.end();
      });
      for (std::size_t k = 0; k < j - i; ++k) fixed.emplace_back(words[from_right ? j - 1 - k : i + k]);
      i = j;
      continue;
    }
    fixed.emplace_back(words[i++]);
  }
  std::string fixed_text;
  for (std::size_t k = 0; k < fixed.size(); ++k) {
    // "1994-" before "11-" before "28": pieces of one value.
    const bool joined = k > 0 && taken_back > 0 && fixed[k - 1].size() > 1 && fixed[k - 1].back() == '-' &&
                        digit_word(std::string_view(fixed[k - 1]).substr(0, fixed[k - 1].size() - 1)) &&
                        !fixed[k].empty() && fixed[k][0] >= '0' && fixed[k][0] <= '9';
    if (k > 0 && !joined) fixed_text += ' ';
    if (joined) --taken_back;
    fixed_text += fixed[k];
  }
  out.replace(from, out.size() - from, fixed_text);
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(fixed_text.data(), fixed_text.size()));
  logical.assign(reinterpret_cast<const char16_t*>(u.getBuffer()), static_cast<std::size_t>(u.length()));
}

}  // namespace orvek::documents::pdf::layout
