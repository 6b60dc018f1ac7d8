// The blocks of a page's lines: the gaps that cut lines into columns (a
// gutter of white space down the page) and table cells (layout.h).
// Tested by tests/documents/pdf_layout_test.cpp.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include "layout.h"

namespace orvek::documents::pdf::layout {
namespace {

// Columns (a table's, or a text set side by side in two languages): a gap
// of at least this share of the size, found at the same place between
// glyphs of at least this many lines in a run, parts each of those lines
// into segments, each read in its own direction.
constexpr double kGutterGap = 0.4;
constexpr std::size_t kGutterLines = 3;
// A gutter runs on down lines at most this many sizes apart (a paragraph's
// or a table row's spacing).
constexpr double kGutterPitch = 3.0;
// A gap wider than this share of the size is a gap between words, and a
// band's gutter is at least this many times a line's middle one.
constexpr double kWordGap = 0.1;
constexpr double kClearGap = 2.5;
constexpr double kLayerGap = 1.6;
// A table's cells on a line of their own: a gap of at least this share of
// the size, and this many of the line's widest word gaps, parts the line.
constexpr double kCellGap = 0.8;
constexpr double kCellGapWords = 2.5;
// A gutter at least this share of the size wide all the way down parts a
// band of columns (a text's, a table's), read block by block; narrower ones
// only part the lines they run down.
constexpr double kBandGutter = 1.0;
// A band's gutter this many sizes wide carries on past a wider spacing
// between paragraphs (lines placed one by one, each column's paragraphs
// set apart), up to this many sizes.
constexpr double kWideGutter = 3.0;
constexpr double kWideGutterPitch = 4.5;
// A band's gutter whose lines on one side all end (or start) at one x,
// within this share of the size, needs only be this share of it wide.
constexpr double kFlushEdge = 0.05;
constexpr double kFlushGutter = 0.6;
// Without rulings, a line of a table at most this many sizes below the one
// above it, with cells in fewer columns than the row's first line, carries
// on that row's cells.
constexpr double kCellPitch = 1.6;
// A ruling within this share of the size of a cell's edge borders it.
constexpr double kRulingReach = 0.3;

// The cuts between a table's cells on one line: gaps wide against the size
// and against the line's word gaps (a justified line stretches all of its
// gaps alike).
void add_cell_cuts(const Line& line, const Pool& pool, std::vector<double>& cuts) {
  std::vector<std::pair<double, double>> gaps;  // (width, middle)
  const Unit* previous = nullptr;
  for (std::uint32_t k : line.units) {
    const Unit& u = pool[k];
    if (u.space) continue;
    if (previous != nullptr && u.x0 > previous->x1) gaps.emplace_back(u.x0 - previous->x1, (u.x0 + previous->x1) / 2);
    previous = &u;
  }
  const double wide = kCellGap * line.size;
  double words = 0;
  for (const auto& g : gaps) {
    if (g.first < wide) words = std::max(words, g.first);
  }
  for (const auto& g : gaps) {
    if (g.first >= wide && g.first >= kCellGapWords * words) cuts.push_back(g.second);
  }
}

}  // namespace

// Each line cut at the columns' gutters, segments left to right. A gutter
// runs down consecutive lines as a gap between glyphs, or beside a line
// that has text on one side of it only (a column's short last line).
std::vector<std::vector<Line>> split_at_gutters(const std::vector<Line>& lines, const Pool& pool,
                                                std::vector<Band>* bands) {
  struct Free {
    double a, b;
    bool interior;
    bool clear;  // wide against the line's other gaps
  };
  struct Run {
    double a, b;
    std::size_t first;
    std::size_t interior;
    std::size_t clear = 0;
    // The ends of the lines beside the gap, over its interior stretches:
    // the least and most x of the text ending at its left, and of the text
    // starting at its right.
    double left_lo = 0, left_hi = 0, right_lo = 0, right_hi = 0;
  };
  constexpr double kFar = 1e300;
  // Each line's free stretches along it: beside its text, and the gaps
  // between its glyphs.
  // A recognised layer (text recognition writes right-to-left words drawn
  // leftward) spaces its words as the scan shows them, often most of a
  // size apart: there a gutter is only a gap wide against the line's own.
  std::size_t leftward = 0;
  for (const Unit& u : pool) leftward += u.leftward;
  const bool layer = 10 * leftward >= pool.size();
  std::vector<std::vector<Free>> frees(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    std::vector<double> gaps;
    const Unit* previous = nullptr;
    for (std::uint32_t k : line.units) {
      const Unit& u = pool[k];
      if (u.space) continue;
      if (previous != nullptr && u.x0 - previous->x1 > kWordGap * line.size) gaps.push_back(u.x0 - previous->x1);
      previous = &u;
    }
    double middle = 0;
    if (!gaps.empty()) {
      auto mid = gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2);
      std::nth_element(gaps.begin(), mid, gaps.end());
      middle = *mid;
    }
    const double least = std::max(kGutterGap * line.size, layer ? kLayerGap * middle : 0.0);
    std::vector<Free>& free = frees[i];
    free.push_back({-kFar, line.x0, false, false});
    previous = nullptr;
    for (std::uint32_t k : line.units) {
      const Unit& u = pool[k];
      if (u.space) continue;
      const double gap = previous != nullptr ? u.x0 - previous->x1 : 0;
      if (previous != nullptr && gap >= least) {
        free.push_back({previous->x1, u.x0, true, middle > 0 && gap >= kClearGap * middle});
      }
      previous = &u;
    }
    free.push_back({line.x1, kFar, false, false});
  }
  // Runs of free stretches down lines at most `pitch` sizes apart, each
  // handed to `close` with the line after its last.
  // A gutter this many sizes wide runs on down lines up to `wide_pitch`
  // sizes apart.
  auto walk = [&](double pitch, double wide_pitch, auto close) {
    std::vector<Run> active;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const Line& line = lines[i];
      const std::vector<Free>& free = frees[i];
      const double size = std::max(line.size, i > 0 ? lines[i - 1].size : line.size);
      const double step = i > 0 ? line.y - lines[i - 1].y : 0;
      const bool near = i > 0 && step <= pitch * size;
      const bool near_wide = i > 0 && step <= wide_pitch * size;
      std::vector<Run> next;
      std::vector<bool> continued(free.size(), false);
      // Both lists are in x order: one merge pass finds the overlaps.
      std::size_t g = 0;
      for (const Run& r : active) {
        bool kept = false;
        if (near || (near_wide && r.b - r.a >= kWideGutter * size)) {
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
            const Free& f = free[best];
            Run on{std::max(r.a, f.a),
                   std::min(r.b, f.b),
                   r.first,
                   r.interior + (f.interior ? 1 : 0),
                   r.clear + (f.clear ? 1 : 0),
                   r.left_lo,
                   r.left_hi,
                   r.right_lo,
                   r.right_hi};
            if (f.interior) {
              on.left_lo = std::min(on.left_lo, f.a);
              on.left_hi = std::max(on.left_hi, f.a);
              on.right_lo = std::min(on.right_lo, f.b);
              on.right_hi = std::max(on.right_hi, f.b);
            }
            next.push_back(on);
            continued[best] = true;
            kept = true;
          }
        }
        if (!kept) close(r, i);
      }
      for (std::size_t h = 0; h < free.size(); ++h) {
        const Free& f = free[h];
        if (!continued[h] && f.interior) next.push_back({f.a, f.b, i, 1, f.clear ? 1u : 0u, f.a, f.a, f.b, f.b});
      }
      std::sort(next.begin(), next.end(), [](const Run& x, const Run& y) { return x.a < y.a; });
      active = std::move(next);
    }
    for (const Run& r : active) close(r, lines.size());
  };
  std::vector<std::vector<double>> cuts(lines.size()), wide(lines.size());
  walk(2.0, 2.0, [&](const Run& r, std::size_t end) {
    if (r.interior < kGutterLines) return;
    for (std::size_t i = r.first; i < end; ++i) cuts[i].push_back((r.a + r.b) / 2);
  });
  // A band's gutter: as wide as a word or more all the way down, clear of
  // the word gaps of two of its lines, and carried on past a paragraph's
  // spacing.
  walk(kGutterPitch, kWideGutterPitch, [&](const Run& r, std::size_t end) {
    if (r.interior < kGutterLines || r.clear < 2) return;
    // Narrower where the lines on one side of it all end (or start) at one
    // x: a column's edge, not word gaps that happen to line up.
    const double size = lines[r.first].size;
    const bool flush = r.left_hi - r.left_lo <= kFlushEdge * size || r.right_hi - r.right_lo <= kFlushEdge * size;
    if (r.b - r.a < (flush ? kFlushGutter : kBandGutter) * size) return;
    for (std::size_t i = r.first; i < end; ++i) wide[i].push_back((r.a + r.b) / 2);
  });
  if (bands != nullptr) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::sort(wide[i].begin(), wide[i].end());
      if (wide[i].empty()) continue;
      if (!bands->empty() && bands->back().end == i && bands->back().at == wide[i]) {
        bands->back().end = i + 1;
      } else {
        bands->push_back({i, i + 1, wide[i]});
      }
    }
  }
  for (std::size_t i = 0; i < lines.size(); ++i) add_cell_cuts(lines[i], pool, cuts[i]);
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

namespace {

// One row's units of a band, one line per column (narrower gaps inside a
// column join again): a unit goes to the column its centre lies in.
std::vector<std::optional<Line>> columns_of(const std::vector<Line>& row, const Band& band, const Pool& pool) {
  std::vector<std::optional<Line>> cells(band.at.size() + 1);
  for (const Line& segment : row) {
    for (std::uint32_t k : segment.units) {
      const Unit& u = pool[k];
      const auto c =
          static_cast<std::size_t>(std::upper_bound(band.at.begin(), band.at.end(), u.centre()) - band.at.begin());
      std::optional<Line>& cell = cells[c];
      if (!cell) cell = Line{{}, segment.y, segment.size, u.x0, u.x1};
      cell->units.push_back(k);
      cell->x0 = std::min(cell->x0, u.x0);
      cell->x1 = std::max(cell->x1, u.x1);
    }
  }
  return cells;
}

// Letters of each direction in a line: (left to right, right to left).
std::pair<std::size_t, std::size_t> letters_of(const Line& line, const Pool& pool) {
  std::pair<std::size_t, std::size_t> n{0, 0};
  for (std::uint32_t k : line.units) {
    const Strong d = strong_of(pool[k].text);
    n.first += d == Strong::Ltr;
    n.second += d == Strong::Rtl;
  }
  return n;
}

// Whether a horizontal ruling runs between two lines (over [x0, x1]): below
// the line above's baseline, above the line below's letters.
bool ruled_between(const std::vector<Ruling>& rulings, const Line& above, const Line& below) {
  const double x0 = std::min(above.x0, below.x0), x1 = std::max(above.x1, below.x1);
  return std::any_of(rulings.begin(), rulings.end(), [&](const Ruling& r) {
    return r.horizontal() && r.y0 > above.y && r.y0 < below.y - kRulingReach * below.size && r.x0 < x1 && r.x1 > x0;
  });
}

// Rulings along one line that touch or overlap joined into one (a table
// drawn cell by cell draws its borders in pieces).
std::vector<Ruling> joined_rulings(std::vector<Ruling> rulings) {
  constexpr double kTouch = 1.0;
  auto key = [](const Ruling& r) { return r.horizontal() ? std::pair{0, r.y0} : std::pair{1, r.x0}; };
  std::sort(rulings.begin(), rulings.end(), [&](const Ruling& a, const Ruling& b) {
    const auto ka = key(a), kb = key(b);
    if (ka.first != kb.first) return ka.first < kb.first;
    if (std::fabs(ka.second - kb.second) > kTouch / 2) return ka.second < kb.second;
    return a.horizontal() ? a.x0 < b.x0 : a.y0 < b.y0;
  });
  std::vector<Ruling> out;
  for (const Ruling& r : rulings) {
    if (!out.empty()) {
      Ruling& last = out.back();
      const auto kl = key(last), kr = key(r);
      if (kl.first == kr.first && std::fabs(kl.second - kr.second) <= kTouch / 2) {
        if (r.horizontal() && r.x0 <= last.x1 + kTouch) {
          last.x1 = std::max(last.x1, r.x1);
          continue;
        }
        if (!r.horizontal() && r.y0 <= last.y1 + kTouch) {
          last.y1 = std::max(last.y1, r.y1);
          continue;
        }
      }
    }
    out.push_back(r);
  }
  return out;
}

// Runs of rows that the same vertical rulings (two or more) pass beside:
// a ruled table, its columns between them.
std::vector<Band> ruled_bands(const std::vector<std::vector<Line>>& rows, const std::vector<Ruling>& rulings) {
  std::vector<Band> bands;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Line& first = rows[i].front();
    const double y = first.y, size = first.size;
    std::vector<double> xs;
    for (const Ruling& r : rulings) {
      if (!r.horizontal() && r.y0 < y - size / 2 && r.y1 > y) xs.push_back(r.x0);
    }
    std::sort(xs.begin(), xs.end());
    if (xs.size() < 2) continue;
    auto same = [&](const std::vector<double>& a) {
      return a.size() == xs.size() && std::equal(a.begin(), a.end(), xs.begin(),
                                                 [&](double p, double q) { return std::fabs(p - q) < size / 2; });
    };
    if (!bands.empty() && bands.back().end == i && same(bands.back().at)) {
      bands.back().end = i + 1;
    } else {
      bands.push_back({i, i + 1, xs});
    }
  }
  return bands;
}

// Two columns whose lines do not share baselines (a line's height follows
// its text) come as lines of one column and the other in turn, each alone
// on its row: a run of such rows, each wholly on one side of a gap at least
// a word wide, both sides holding two lines or more, is read side by side
// as two columns (the right one first where most letters read right to
// left).
std::vector<std::vector<Line>> interleaved_columns(std::vector<std::vector<Line>> rows, const Pool& pool) {
  // Each row's segments (a justified line cut at its wide gaps) as one
  // line's outline (its units only when the row joins a run); none for a
  // table's row.
  std::vector<std::optional<Line>> whole(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    if (row.empty() || std::any_of(row.begin(), row.end(), [](const Line& l) { return !l.below.empty(); })) continue;
    Line w{{}, row.front().y, row.front().size, row.front().x0, row.front().x1};
    for (const Line& l : row) {
      w.x0 = std::min(w.x0, l.x0);
      w.x1 = std::max(w.x1, l.x1);
      w.size = std::max(w.size, l.size);
    }
    whole[i] = std::move(w);
  }
  auto units_of_row = [&](std::size_t i) {
    Line w = *whole[i];
    for (const Line& l : rows[i]) w.units.insert(w.units.end(), l.units.begin(), l.units.end());
    return w;
  };
  std::vector<std::vector<Line>> out;
  out.reserve(rows.size());
  for (std::size_t a = 0; a < rows.size();) {
    auto single = [&](std::size_t i) { return i < rows.size() && whole[i].has_value(); };
    if (!single(a) || !single(a + 1)) {
      out.push_back(std::move(rows[a++]));
      continue;
    }
    const Line& p = *whole[a];
    const Line& q = *whole[a + 1];
    const double size = std::max(p.size, q.size);
    double lo = std::min(p.x1, q.x1), hi = std::max(p.x0, q.x0);
    if (!(hi - lo >= kBandGutter * size) || q.y - p.y > kCellPitch * size) {
      out.push_back(std::move(rows[a++]));
      continue;
    }
    // The gap narrows to what the lines leave free, and stays a word wide.
    std::vector<bool> on_left{p.x1 < q.x1, q.x1 < p.x1};
    std::size_t b = a + 2;
    for (; single(b); ++b) {
      const Line& l = *whole[b];
      if (l.y - whole[b - 1]->y > kGutterPitch * size) break;
      const bool is_left = l.x1 < hi && l.x0 < lo;
      if (!is_left && !(l.x0 > lo && l.x1 > hi)) break;
      const double nlo = is_left ? std::max(lo, l.x1) : lo, nhi = is_left ? hi : std::min(hi, l.x0);
      if (nhi - nlo < kBandGutter * size) break;
      lo = nlo;
      hi = nhi;
      on_left.push_back(is_left);
    }
    std::vector<Line> left, right;
    std::size_t ltr = 0, rtl = 0, side_ltr[2] = {0, 0}, side_rtl[2] = {0, 0};
    // Whether every line starts on its own side: the left ones with a
    // left-to-right letter at their left end, the right ones with a
    // right-to-left letter at their right end.
    bool own_sides = true;
    for (std::size_t i = a; i < b; ++i) {
      Line w = units_of_row(i);
      const bool is_left = on_left[i - a];
      Strong start = Strong::None;
      for (std::size_t n = 0; n < w.units.size() && start == Strong::None; ++n) {
        start = strong_of(pool[w.units[is_left ? n : w.units.size() - 1 - n]].text);
      }
      own_sides = own_sides && start == (is_left ? Strong::Ltr : Strong::Rtl);
      const auto n = letters_of(w, pool);
      ltr += n.first;
      rtl += n.second;
      side_ltr[on_left[i - a] ? 0 : 1] += n.first;
      side_rtl[on_left[i - a] ? 0 : 1] += n.second;
      (on_left[i - a] ? left : right).push_back(std::move(w));
    }
    // Two columns of one text read one way (a page of right-to-left lines
    // set flush right among left-to-right ones set flush left is no two
    // columns, even where its left-to-right lines hold more Arabic letters
    // than Latin ones: "Passport جواز السفر [رقم جواز سفر-1] E66001").
    const bool alike = (side_rtl[0] > side_ltr[0]) == (side_rtl[1] > side_ltr[1]) && !own_sides;
    // And interleaved: the side changes from one line to the next in most
    // of the run.
    std::size_t changes = 0;
    for (std::size_t i = 1; i < on_left.size(); ++i) changes += on_left[i] != on_left[i - 1];
    const bool interleaved = changes >= 3 && 3 * changes >= 2 * (on_left.size() - 1);
    if (left.size() < 2 || right.size() < 2 || !alike || !interleaved) {
      for (std::size_t i = a; i < b; ++i) out.push_back(std::move(rows[i]));
      a = b;
      continue;
    }
    for (auto* side : rtl > ltr ? std::array{&right, &left} : std::array{&left, &right}) {
      for (Line& l : *side) out.push_back({std::move(l)});
    }
    a = b;
  }
  return out;
}

// A band's row as one line's outline: its baseline, size and extent.
Line outline_of(const std::vector<std::optional<Line>>& row) {
  Line line;
  bool first = true;
  for (const auto& c : row) {
    if (!c) continue;
    line.y = first ? c->y : line.y;
    line.size = std::max(line.size, c->size);
    line.x0 = first ? c->x0 : std::min(line.x0, c->x0);
    line.x1 = first ? c->x1 : std::max(line.x1, c->x1);
    first = false;
  }
  return line;
}

}  // namespace

std::vector<std::vector<Line>> arrange_blocks(std::vector<std::vector<Line>> rows, const std::vector<Band>& gaps,
                                              const Pool& pool, const std::vector<Ruling>& drawn) {
  const std::vector<Ruling> rulings = joined_rulings(drawn);
  // Bands ruled as a table come first; a band of aligned gaps only where
  // no ruled one lies.
  std::vector<Band> bands = ruled_bands(rows, rulings);
  for (const Band& g : gaps) {
    const bool ruled =
        std::any_of(bands.begin(), bands.end(), [&](const Band& b) { return g.first < b.end && b.first < g.end; });
    if (!ruled) bands.push_back(g);
  }
  std::sort(bands.begin(), bands.end(), [](const Band& a, const Band& b) { return a.first < b.first; });
  std::vector<std::vector<Line>> out;
  out.reserve(rows.size());
  std::size_t next = 0;
  for (Band band : bands) {
    if (band.first < next || band.end > rows.size()) continue;
    for (; next < band.first; ++next) out.push_back(std::move(rows[next]));
    next = band.end;
    double top = rows[band.first].front().y, bottom = rows[band.end - 1].front().y, size = 0;
    double left = rows[band.first].front().x0, right = rows[band.first].back().x1;
    for (std::size_t i = band.first; i < band.end; ++i) {
      size = std::max(size, rows[i].front().size);
      left = std::min(left, rows[i].front().x0);
      right = std::max(right, rows[i].back().x1);
    }
    // Vertical rulings down the band (they are its cells' borders, where
    // they are), or horizontal ones between its lines.
    bool horizontal = false;
    std::vector<double> borders;
    for (const Ruling& r : rulings) {
      if (r.horizontal()) {
        horizontal = horizontal || (r.y0 > top && r.y0 < bottom && r.x0 < right && r.x1 > left);
      } else if (r.x0 > left + size / 2 && r.x0 < right - size / 2 && r.y0 < top && r.y1 > bottom) {
        borders.push_back(r.x0);
      }
    }
    const bool vertical = !borders.empty();
    if (vertical) {
      std::sort(borders.begin(), borders.end());
      borders.erase(
          std::unique(borders.begin(), borders.end(), [&](double a, double b) { return b - a < kRulingReach * size; }),
          borders.end());
      band.at = std::move(borders);
    }
    const std::size_t columns = band.at.size() + 1;
    std::vector<std::vector<std::optional<Line>>> cells;
    for (std::size_t i = band.first; i < band.end; ++i) cells.push_back(columns_of(rows[i], band, pool));
    const std::size_t n = band.end - band.first;
    if (!vertical && !horizontal && columns == 2) {
      // Two columns of one direction whose lines wrap (a line fills its
      // column to both edges and the column goes on below it) are a text
      // set in columns: read column by column.
      std::pair<std::size_t, std::size_t> letters[2] = {};
      double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
      for (const auto& row : cells) {
        for (std::size_t c = 0; c < 2; ++c) {
          if (!row[c]) continue;
          const auto l = letters_of(*row[c], pool);
          letters[c].first += l.first;
          letters[c].second += l.second;
          lo[c] = std::min(lo[c], row[c]->x0);
          hi[c] = std::max(hi[c], row[c]->x1);
        }
      }
      auto rtl = [](const std::pair<std::size_t, std::size_t>& l) { return l.second > l.first; };
      bool wraps = false;
      for (std::size_t i = 0; i + 1 < n; ++i) {
        for (std::size_t c = 0; c < 2; ++c) {
          const auto& cell = cells[i][c];
          if (!cell || !cells[i + 1][c] || hi[c] - lo[c] < 8 * size) continue;
          wraps = wraps || (cell->x0 - lo[c] < cell->size && hi[c] - cell->x1 < cell->size);
        }
      }
      if (wraps && rtl(letters[0]) == rtl(letters[1])) {
        for (std::size_t k = 0; k < 2; ++k) {
          const std::size_t c = rtl(letters[0]) ? 1 - k : k;
          for (auto& row : cells) {
            if (row[c]) out.push_back({std::move(*row[c])});
          }
        }
      } else {
        for (std::size_t i = band.first; i < band.end; ++i) out.push_back(std::move(rows[i]));
      }
      continue;
    }
    if (!vertical && !horizontal && columns < 3) {
      for (std::size_t i = band.first; i < band.end; ++i) out.push_back(std::move(rows[i]));
      continue;
    }
    // A table: a row's first line, then the lines that carry on its cells
    // (no ruling between them; without rulings, fewer cells at a line's
    // pitch, each under one of the row's).
    auto count = [](const std::vector<std::optional<Line>>& row) {
      return static_cast<std::size_t>(
          std::count_if(row.begin(), row.end(), [](const auto& c) { return c.has_value(); }));
    };
    for (std::size_t i = 0; i < n;) {
      std::vector<std::optional<Line>> row = std::move(cells[i]);
      Line last = outline_of(row);
      std::size_t j = i + 1;
      for (; j < n; ++j) {
        const auto& here = cells[j];
        const Line line = outline_of(here);
        const double pitch = line.y - last.y;
        if (!(pitch > 0) || pitch > 2.5 * size) break;
        if (horizontal) {
          if (ruled_between(rulings, last, line)) break;
        } else {
          bool under = count(here) < count(row) && pitch <= kCellPitch * size;
          for (std::size_t c = 0; c < columns && under; ++c) under = !here[c] || row[c].has_value();
          if (!under) break;
        }
        for (std::size_t c = 0; c < columns; ++c) {
          if (!cells[j][c]) continue;
          if (row[c]) {
            row[c]->below.push_back(std::move(*cells[j][c]));
          } else {
            row[c] = std::move(cells[j][c]);
          }
        }
        last = line;
      }
      std::vector<Line> segments;
      for (auto& c : row) {
        if (!c) continue;
        segments.push_back(std::move(*c));
        segments.back().cell = true;
      }
      out.push_back(std::move(segments));
      i = j;
    }
  }
  for (; next < rows.size(); ++next) out.push_back(std::move(rows[next]));
  return interleaved_columns(std::move(out), pool);
}

}  // namespace orvek::documents::pdf::layout
