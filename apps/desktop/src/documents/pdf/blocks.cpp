// The blocks of a page's lines: the gaps that cut lines into columns (a
// gutter of white space down the page) and table cells (layout.h).
// Tested by tests/documents/pdf_layout_test.cpp.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "layout.h"

namespace orvek::documents::pdf::layout {
namespace {

// Columns (a table's, or a text set side by side in two languages): a gap
// of at least this share of the size, found at the same place between
// glyphs of at least this many lines in a run, parts each of those lines
// into segments, each read in its own direction.
constexpr double kGutterGap = 0.4;
constexpr std::size_t kGutterLines = 3;
// A table's cells on a line of their own: a gap of at least this share of
// the size, and this many of the line's widest word gaps, parts the line.
constexpr double kCellGap = 0.8;
constexpr double kCellGapWords = 2.5;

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

}  // namespace orvek::documents::pdf::layout
