// Page text from glyphs: the units of each rotation, their lines
// (lines.cpp) and blocks (blocks.cpp), each line's direction and paragraph,
// and its logical order (order.cpp); Arabic presentation forms as
// their letters. Tested by tests/documents/pdf_layout_test.cpp.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "layout.h"
#include "pdf/glyphs.h"

namespace orvek::documents::pdf {

using namespace layout;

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

bool all_of_text(const std::u32string& text, auto pred) {
  return !text.empty() && std::all_of(text.begin(), text.end(), pred);
}

bool is_bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The units of one rotation's glyphs; glyphs without text or with a
// position that is not finite are left out.
// A page drawn at a skew (a scan's text layer, each word at the angle its
// line has in the image) is read turned back by the angle most of its
// glyphs' baselines have: its lines then run along one baseline each.
// Below this angle (radians) nothing is turned.
constexpr double kSkew = 0.003;

double skew_of(const std::vector<Glyph>& glyphs, int rotation) {
  std::vector<double> angles;
  bool skewed = false;  // a baseline turned by kSkew or more: else the median is not either
  for (const Glyph& g : glyphs) {
    if (g.rotation == rotation && !g.text.empty() && std::isfinite(g.angle)) {
      angles.push_back(g.angle);
      skewed = skewed || std::fabs(g.angle) >= kSkew;
    }
  }
  if (!skewed) return 0;
  auto mid = angles.begin() + static_cast<std::ptrdiff_t>(angles.size() / 2);
  std::nth_element(angles.begin(), mid, angles.end());
  return std::fabs(*mid) < kSkew ? 0 : *mid;
}

Pool units_of(std::vector<Glyph>& glyphs, int rotation) {
  Pool pool;
  const auto turned =
      std::count_if(glyphs.begin(), glyphs.end(), [&](const Glyph& g) { return g.rotation == rotation; });
  if (turned == 0) return pool;
  pool.reserve(static_cast<std::size_t>(turned));
  const double skew = skew_of(glyphs, rotation);
  const double cos_a = std::cos(skew), sin_a = std::sin(skew);
  for (Glyph& g : glyphs) {
    if (g.rotation != rotation || g.text.empty()) continue;
    if (!std::isfinite(g.x0) || !std::isfinite(g.x1) || !std::isfinite(g.y) || !(g.size > 0) ||
        !std::isfinite(g.size)) {
      continue;
    }
    // Bidirectional controls in a text layer (text recognition writes
    // them) are no text a reader sees.
    std::erase_if(g.text, is_bidi_control);
    if (g.text.empty()) continue;
    Unit& u = pool.emplace_back();
    u.form = std::any_of(g.text.begin(), g.text.end(), is_presentation_form);
    u.text = u.form ? fold_arabic_presentation_forms(g.text) : std::move(g.text);
    u.seq = static_cast<std::uint32_t>(&g - glyphs.data());
    u.leftward = g.leftward;
    u.invisible = g.invisible;
    u.space_advance = std::isfinite(g.space_advance) && g.space_advance > 0 ? g.space_advance : 0;
    u.x0 = g.x0;
    u.x1 = g.x1;
    u.y = g.y;
    if (skew != 0) {
      // Turned back about the frame's origin: the glyph's origin (its left
      // end, its right one when drawn leftward) gives the baseline.
      const double ox = g.leftward ? g.x1 : g.x0;
      u.y = g.y * cos_a - ox * sin_a;
      u.x0 = g.x0 * cos_a + g.y * sin_a;
      u.x1 = g.x1 * cos_a + g.y * sin_a;
      g.ink0 = g.ink0 * cos_a + g.y * sin_a;
      g.ink1 = g.ink1 * cos_a + g.y * sin_a;
    }
    u.size = g.size;
    u.has_ink = g.has_ink && std::isfinite(g.ink0) && std::isfinite(g.ink1) && g.ink0 <= g.ink1;
    u.ink0 = g.ink0;
    u.ink1 = g.ink1;
    u.space = all_of_text(u.text, [](char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; });
    u.mark = !u.space && all_of_text(u.text, is_mark);
  }
  return pool;
}

// Where a rotation's text lies along the baseline: the text's own edges
// and, when the page's size is known, the page's.
struct Extent {
  double left = 0, right = 0;
  bool page_edge = false;
  double page_lo = 0, page_hi = 0;
  bool boxed_runs = false;                   // PageBox::boxed_runs
  bool numbers_alone_left_to_right = false;  // PageBox::numbers_alone_left_to_right
};

// One segment of a line and what its own text says of its direction.
struct Segment {
  const Line* line;
  Strong direction = Strong::None;  // None: its text and place do not tell
  Strong by_letters = Strong::Ltr;  // that of most of its letters
  bool letters = false;
  bool one_direction = false;  // its letters are all of one direction
  // Its direction was told by its alignment to the text's edges: a short
  // line's ragged side. A paragraph's line told only by its ends or the
  // page's margins reads in the paragraph's direction.
  bool aligned = false;
  bool by_ends = false;  // told by the letters at its two ends
  // Its side tells the other direction: the page sets each direction's
  // paragraphs flush on the other's side (unalign_wrapped_lines).
  bool mirrored = false;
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
      const UCharDirection d = direction_of(c);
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
    seg.direction = Strong::None;  // no letters: its paragraph or the page tells
  } else if (leftmost == rightmost) {
    seg.direction = leftmost;
    seg.by_ends = true;
  } else if (column) {
    seg.direction = seg.by_letters;  // a column's segment: the page's other columns say nothing of it
  } else {
    const double left_gap = line.x0 - extent.left, right_gap = extent.right - line.x1;
    if (right_gap + line.size < left_gap) seg.direction = Strong::Rtl;
    if (left_gap + line.size < right_gap) seg.direction = Strong::Ltr;
    seg.aligned = seg.direction != Strong::None;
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

// Whether the content stream draws a line run by run from its right end to
// its left: two stretches or more, each drawn left to right and lying left
// of the one drawn before it. A producer that lays out a right-to-left
// paragraph's line from its start draws it so (LibreOffice draws a line's
// runs in its paragraph's order), whatever the line's ragged side shows.
bool drawn_right_to_left(const Line& line, const Pool& pool) {
  std::vector<std::uint32_t> units = line.units;
  std::sort(units.begin(), units.end(), [&](std::uint32_t a, std::uint32_t b) { return pool[a].seq < pool[b].seq; });
  const double slack = line.size / 4;
  std::vector<std::pair<double, double>> stretches;  // each one's left and right ends, as drawn
  for (std::size_t j = 0; j < units.size(); ++j) {
    const Unit& u = pool[units[j]];
    if (j == 0 || u.x0 < pool[units[j - 1]].x0 - slack) {
      if (stretches.size() >= 2 && stretches.back().second > stretches[stretches.size() - 2].first + slack) {
        return false;
      }
      stretches.emplace_back(u.x0, u.x1);
    }
    stretches.back().first = std::min(stretches.back().first, u.x0);
    stretches.back().second = std::max(stretches.back().second, u.x1);
  }
  return stretches.size() >= 2 && stretches.back().second <= stretches[stretches.size() - 2].first + slack;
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

// Whether most of a line's Arabic letters came as presentation forms.
bool in_visual_forms(const Line& line, const Pool& pool) {
  std::size_t forms = 0, letters = 0;
  for (std::uint32_t k : line.units) {
    if (strong_of(pool[k].text) != Strong::Rtl) continue;
    ++letters;
    forms += pool[k].form;
  }
  return letters > 0 && 2 * forms > letters;
}

// Where a page sets paragraphs of one direction flush on the other's side
// (Pango mirrors right alignment for a right-to-left paragraph, so it sits
// flush left), a mixed line's ragged side says nothing of its direction
// once the line wrapped: the line below carries on at paragraph pitch,
// flush on the same side, and its first word read the other way would not
// have fitted in the room left. Such a line is left to its paragraph and
// the page. `near(i)`: row `i` sits below row `i - 1` within a paragraph.
// On such a page a mixed line flush on the side of the other direction's
// paragraphs is a paragraph of the other direction ("Mobile للتواصل +966 …"
// set flush right where right-to-left paragraphs sit flush left). Returns
// whether the page sets right-to-left paragraphs flush left so.
template <class Near>
bool unalign_wrapped_lines(std::vector<std::vector<Segment>>& segments, const Extent& extent, const Pool& pool,
                           Near near) {
  // The sides the page's paragraphs of one direction sit flush on, told by
  // their first lines (a line further down may carry on a paragraph of the
  // other direction): ragged right is flush left.
  bool ragged_right[2] = {false, false}, ragged_left[2] = {false, false};  // by direction: Ltr, Rtl
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& row = segments[i];
    if (row.size() != 1 || !row[0].one_direction || (i > 0 && near(i))) continue;
    const Line& line = *row[0].line;
    const double left_gap = line.x0 - extent.left, right_gap = extent.right - line.x1;
    const int d = row[0].direction == Strong::Rtl ? 1 : 0;
    ragged_right[d] = ragged_right[d] || left_gap + line.size < right_gap;
    ragged_left[d] = ragged_left[d] || right_gap + line.size < left_gap;
  }
  const bool rtl_flush_left = ragged_right[1] && !ragged_left[1];
  const bool ltr_flush_right = ragged_left[0] && !ragged_right[0];
  // On a page that sets right-to-left paragraphs flush left and no
  // left-to-right one so (or the other way round), a mixed line's side is
  // the page's habit, not its direction: "للاستفسارات يرجى مراسلة
  // hr.support@example.sa" flush left among right-to-left lines.
  for (auto& row : segments) {
    if (row.size() != 1 || !row[0].aligned) continue;
    Segment& seg = row[0];
    const bool habit =
        seg.direction == Strong::Ltr ? rtl_flush_left && !ragged_right[0] : ltr_flush_right && !ragged_left[1];
    if (habit) {
      seg.aligned = false;
      seg.direction = Strong::None;
    }
  }
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    if (segments[i].size() != 1 || !near(i + 1)) continue;
    Segment& seg = segments[i][0];
    if (!seg.aligned) continue;
    const Line& here = *seg.line;
    const Line& below = *segments[i + 1][0].line;
    const double size = std::max(here.size, below.size);
    const bool ragged_right = seg.direction == Strong::Ltr;
    if (!(ragged_right ? rtl_flush_left : ltr_flush_right)) continue;
    const bool flush = ragged_right ? std::abs(below.x0 - here.x0) < size / 2 : std::abs(below.x1 - here.x1) < size / 2;
    const double room = ragged_right ? extent.right - here.x1 : here.x0 - extent.left;
    if (flush && room < first_word_width(below, pool, ragged_right) + size / 2) {
      seg.aligned = false;
      seg.direction = Strong::None;
    }
  }
  // The mixed lines flush on the other direction's side take it; a line
  // its two ends tell (Latin at both of "IBAN الآيبان … 1234") that sits
  // there is one of such a paragraph too, when the two agree.
  const bool ltr_mirrored = rtl_flush_left && !ragged_right[0], rtl_mirrored = ltr_flush_right && !ragged_left[1];
  for (auto& row : segments) {
    if (row.size() != 1) continue;
    Segment& seg = row[0];
    if (seg.aligned && (seg.direction == Strong::Rtl ? ltr_mirrored : rtl_mirrored)) {
      seg.direction = seg.direction == Strong::Rtl ? Strong::Ltr : Strong::Rtl;
      seg.mirrored = true;
    } else if (seg.by_ends) {
      const Line& line = *seg.line;
      const double left_gap = line.x0 - extent.left, right_gap = extent.right - line.x1;
      seg.mirrored = seg.direction == Strong::Ltr ? ltr_mirrored && right_gap + line.size < left_gap
                                                  : rtl_mirrored && left_gap + line.size < right_gap;
    }
  }
  return ltr_mirrored;
}

// Whether a line end inside a cell falls inside an e-mail address or a
// link: the text before it ends in one, and the next line goes on with a
// letter or digit, after a dot, "@", "-", "_" or "/" ("faisal.dosari@example."
// over "com"), or inside an address whose domain has no dot yet
// ("faisal.dosari@exam" over "ple.com", broken where no break was allowed).
bool inside_address(std::string_view before, std::string_view after) {
  const std::size_t start = before.find_last_of(" \n");
  const std::string_view last = start == std::string_view::npos ? before : before.substr(start + 1);
  if (last.empty() || after.empty() || last.find_first_of("@/") == std::string_view::npos) return false;
  const char end = last.back(), next = after.front();
  const bool alnum = (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || (next >= '0' && next <= '9');
  const std::size_t at = last.find('@');
  const bool open_domain = at != std::string_view::npos && last.find('.', at) == std::string_view::npos;
  return alnum && (open_domain || end == '.' || end == '@' || end == '-' || end == '_' || end == '/');
}

// Whether a paragraph's text so far (logical order) ends inside a value
// that a line end cut at a hyphen after a Latin letter or digit
// ("ops@al-", "https://track.al-", "SA94-0557-"): the next line carries it
// on, however short the line it ends (a break the producer was told).
// (Digit groups at a line end tell nothing: a producer that breaks a
// paragraph where it was told starts the next line's numbers afresh.)
bool ends_inside_value(std::u16string_view text) {
  auto alnum = [](char16_t c) { return (c >= u'0' && c <= u'9') || ((c | 0x20) >= u'a' && (c | 0x20) <= u'z'); };
  return text.size() >= 2 && text.back() == u'-' && alnum(text[text.size() - 2]);
}

// Appends a table cell's further lines (its first one is in `out`, its
// logical text in `logical`), each after the cell's text before it, in the
// cell's direction: a cell is one paragraph.
void append_cell_lines(std::string& out, std::u16string& logical, const Line& cell, const Pool& pool, bool rtl) {
  std::u16string paragraph = logical;
  for (const Line& line : cell.below) {
    std::string text;
    std::u16string next;
    const LineContext context{rtl, paragraph, false};
    append_logical(text, next, words_of(line, pool), pool, context);
    if (!inside_address(out, text)) out += '\n';
    out += text;
    paragraph += u' ';
    paragraph += next;
    if (paragraph.size() > kContextUnits) paragraph.erase(0, paragraph.size() - kContextUnits);
  }
  logical = paragraph;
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
  std::vector<Strong> resolved(rows.size(), Strong::None);  // the paragraph direction of one-segment rows
  // Whether one-segment row `i` sits below row `i - 1` at a pitch within
  // paragraphs.
  auto near = [&](std::size_t i) {
    if (i == 0 || segments[i].size() != 1 || segments[i - 1].size() != 1) return false;
    const Line& above = *segments[i - 1][0].line;
    const Line& here = *segments[i][0].line;
    const double size = std::max(above.size, here.size);
    const double pitch = here.y - above.y;
    if (!(pitch > 0)) return false;  // the next column's first line
    return pitches.spaced(size) ? pitch <= (pitches.least + pitches.most) / 2 : pitch <= 2 * size;
  };
  const bool rtl_flush_left = unalign_wrapped_lines(segments, extent, pool, near);
  // The edges of each one-segment row's block: the rows around it at such
  // pitches (a paragraph, where paragraphs are set apart by space).
  std::vector<std::pair<double, double>> block(rows.size());
  for (std::size_t first = 0; first < rows.size();) {
    std::size_t end = first + 1;
    while (end < rows.size() && near(end)) ++end;
    double left = segments[first][0].line->x0, right = segments[first].back().line->x1;
    for (std::size_t i = first; i < end; ++i) {
      left = std::min(left, segments[i][0].line->x0);
      right = std::max(right, segments[i].back().line->x1);
    }
    for (std::size_t i = first; i < end; ++i) block[i] = {left, right};
    first = end;
  }
  // A paragraph's lines whose own text and place leave their direction
  // open take the paragraph's: that of its lines of one direction when they
  // agree, else the side its last line is set flush to (a justified or
  // wrapped paragraph's last line is short on its ragged side).
  for (std::size_t first = 0; first < rows.size();) {
    std::size_t end = first + 1;
    while (end < rows.size() && near(end)) ++end;
    if (end - first < 2) {
      first = end;
      continue;
    }
    std::size_t rtl = 0, ltr = 0;
    for (std::size_t i = first; i < end; ++i) {
      const Segment& seg = segments[i][0];
      if (!seg.one_direction) continue;
      (seg.direction == Strong::Rtl ? rtl : ltr)++;
    }
    Strong d = rtl > 0 && ltr == 0 ? Strong::Rtl : ltr > 0 && rtl == 0 ? Strong::Ltr : Strong::None;

    if (d == Strong::None) {
      const Line& last = *segments[end - 1][0].line;
      const double left_gap = last.x0 - block[end - 1].first, right_gap = block[end - 1].second - last.x1;
      if (right_gap + last.size < left_gap) d = Strong::Rtl;
      if (left_gap + last.size < right_gap) d = Strong::Ltr;
    }
    for (std::size_t i = first; i < end && d != Strong::None; ++i) {
      Segment& seg = segments[i][0];
      // A line told only by its place on the page (a paragraph narrower
      // than the page's text sits on one side of it) is told again by its
      // place in its paragraph.
      // A line set flush to both edges of the line below it is a full
      // line of a paragraph narrower than its block (paragraphs of several
      // widths one under the other): its place tells nothing.
      const Line& here = *seg.line;
      // Unless the line below reads against the paragraph by its own text
      // (its ends, or letters of one direction): then the two are lines of
      // another paragraph set without space between them ("Witness
      // [PERSON-1] / [بريد-3]" over "Passport جواز السفر … E66001").
      const Segment& next = segments[i + 1 < end ? i + 1 : i][0];
      const bool against = (next.one_direction || next.by_ends) && next.direction != d;
      const bool full = i + 1 < end && !against && std::abs(next.line->x0 - here.x0) < here.size &&
                        std::abs(next.line->x1 - here.x1) < here.size;
      if (seg.aligned && full) {
        seg.aligned = false;
        seg.mirrored = false;
        seg.direction = Strong::None;
      } else if (seg.aligned) {
        const Line& line = *seg.line;
        const double left_gap = line.x0 - block[i].first, right_gap = block[i].second - line.x1;
        Strong side = right_gap + line.size < left_gap   ? Strong::Rtl
                      : left_gap + line.size < right_gap ? Strong::Ltr
                                                         : Strong::None;
        // Short on its right, in a right-to-left paragraph, but drawn from
        // its right end: the room is the paragraph's, not this line's end.
        if (side == Strong::Ltr && d == Strong::Rtl && !seg.mirrored && drawn_right_to_left(line, pool)) {
          side = Strong::None;
        }
        const Strong other = side == Strong::Rtl ? Strong::Ltr : Strong::Rtl;
        seg.direction = seg.mirrored && side != Strong::None ? other : side;
        seg.aligned = seg.direction != Strong::None;
        seg.mirrored = seg.mirrored && seg.aligned;
      }
      if (seg.direction == Strong::None) seg.direction = d;
    }
    first = end;
  }
  // Whether row `i` carries on the paragraph of the line above it, read in
  // `rtl`'s direction: it sits at a pitch within paragraphs, and the line
  // above leaves too little room on its ragged side, against its block's
  // edge, for this line's first word (the line above wrapped there).
  std::vector<std::vector<Items>> words(rows.size());  // each segment's, below
  auto carries_on = [&](std::size_t i, bool rtl) {
    if (!near(i)) return false;
    const Line& above = *segments[i - 1][0].line;
    const Line& here = *segments[i][0].line;
    const double size = std::max(above.size, here.size);
    const double room = rtl ? above.x0 - block[i - 1].first : block[i - 1].second - above.x1;
    return room < first_word_width(words[i][0], pool, rtl) + size / 2;
  };
  // Presentation forms in visual order: their producer ordered each line
  // itself, by the bidirectional algorithm or by reversing its words. The
  // lines that tell which decide for the page.
  int by_hand = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (const Segment& seg : segments[i]) {
      words[i].push_back(words_of(*seg.line, pool));
      if (in_visual_forms(*seg.line, pool)) {
        by_hand += reversed_by_hand(words[i].back(), pool, fallback(seg.by_letters) == Strong::Rtl);
      }
    }
  }
  std::u16string paragraph, logical;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!out.empty() && out.back() != '\n') out += '\n';
    std::vector<Segment>& row = segments[i];
    const bool reversed = row.size() > 1 && fallback(row_letters[i]) == Strong::Rtl;
    const bool after_line = i > 0 && row.size() == 1 && segments[i - 1].size() == 1;
    // A line whose side told the other direction than its paragraph's
    // (mirrored) is short on its ragged side: it ends its paragraph, and
    // carries on the one above only in that one's direction.
    const bool mirrored_apart =
        after_line && (segments[i - 1][0].mirrored || (row[0].mirrored && row[0].direction != resolved[i - 1]));
    const bool continues = after_line && resolved[i - 1] != Strong::None && !mirrored_apart &&
                           (carries_on(i, resolved[i - 1] == Strong::Rtl) || (near(i) && ends_inside_value(paragraph)));
    // The numbers of a line that carries on a paragraph continue the run
    // its text leaves open: a Latin one ("IBAN SA85 0503" wrapped before
    // "6426 …") always; an Arabic one (a date after "الإيجار" wrapped)
    // only on a page whose paragraphs are set apart by space: without that
    // a new paragraph after a full line looks the same, and its numbers
    // start it as European ones. Or where the line above plainly wrapped:
    // a right-to-left line set flush left that stops a size or more short of
    // its block's right edge, too short for this line's first word.
    const Strong open = last_strong(paragraph);
    const bool spaced = pitches.spaced(std::max(row[0].line->size, segments[i > 0 ? i - 1 : 0][0].line->size));
    bool wrapped = false;
    if (continues && rtl_flush_left && resolved[i - 1] == Strong::Rtl) {
      const Line& above = *segments[i - 1][0].line;
      const double room = block[i - 1].second - above.x1, size = std::max(above.size, row[0].line->size);
      wrapped = room >= size && room < first_word_width(*row[0].line, pool, true) + size / 2;
    }
    bool keeps_context = continues && (open == Strong::Ltr || (open == Strong::Rtl && (spaced || wrapped)));
    for (std::size_t n = 0; n < row.size(); ++n) {
      const std::size_t k = reversed ? row.size() - 1 - n : n;
      if (n > 0) out += ' ';
      // A line of one direction reads in it, a short line in the direction
      // of its alignment; a line carrying on a paragraph otherwise reads in
      // the paragraph's: when its numbers carry on the paragraph's text,
      // even against its ends ("Mobile 055 أو Tel +966 …" in a right-to-left
      // one); else its ends, else the page's.
      Strong d = row[k].direction;
      if (continues && !row[k].one_direction && !row[k].aligned && (keeps_context || !row[k].by_ends)) {
        d = resolved[i - 1];
      }
      if (d == Strong::None) d = continues ? resolved[i - 1] : fallback(row[k].by_letters);
      if (extent.numbers_alone_left_to_right && row[k].line->cell && !row[k].letters) d = Strong::Ltr;
      if (row.size() == 1) resolved[i] = keeps_context ? resolved[i - 1] : d;
      const LineContext context{d == Strong::Rtl, keeps_context ? paragraph : std::u16string(),
                                by_hand > 0 && in_visual_forms(*row[k].line, pool)};
      const std::size_t from = out.size();
      append_logical(out, logical, words[i][k], pool, context);
      if (extent.boxed_runs) read_boxed_runs(out, from, logical, *row[k].line, words[i][k], pool);
      if (!row[k].line->below.empty()) append_cell_lines(out, logical, *row[k].line, pool, context.rtl);
      if (row.size() > 1) {
        paragraph.clear();
      } else if (keeps_context) {
        paragraph += u' ';
        paragraph += logical;
        if (paragraph.size() > kContextUnits) paragraph.erase(0, paragraph.size() - kContextUnits);
      } else {
        paragraph = logical;
      }
    }
  }
}

// Glyphs of one line of a recognised layer follow each other in the content
// stream, a few apart at most (a word's space, a direction mark).
constexpr std::size_t kLayerSeqGap = 4;

// Whether a rotation's units are a recognised layer: text recognition
// draws right-to-left words leftward, which no typesetter does, and draws
// its text invisibly over the scan (a layer that lost its Arabic words, as
// ocrmypdf's hOCR renderer leaves it, still holds its numbers in its
// reading order).
bool recognised_layer(const Pool& pool) {
  std::size_t leftward = 0, invisible = 0, letters = 0;
  for (const Unit& u : pool) {
    if (u.space) continue;
    ++letters;
    leftward += u.leftward;
    invisible += u.invisible;
  }
  return letters > 0 && (10 * leftward >= letters || 10 * invisible >= 9 * letters);
}

// A table's cells on a line of a recognised layer lie apart by an empty
// stretch at least this many sizes wide (text recognition writes each
// column of a table as a block of its own, far from the rows' other cells).
constexpr double kLayerCellGap = 4.0;
// A cell's further line sits at most this many sizes below the one above it
// (a table's rows lie further apart), and a block's next line at most
// kLayerBlockPitch sizes.
constexpr double kLayerCellPitch = 2.0;
constexpr double kLayerBlockPitch = 3.0;
// A block of the layer at least this many sizes wide with two or more lines
// flush to both of its edges is a column of text, whose lines are no cells.
constexpr double kLayerColumnWidth = 8.0;
// Cells of one row of a layer drawn at a skew may sit up to this share of
// the size apart in height once the page is turned back.
constexpr double kLayerRowReach = 0.6;

// One run of a line of the layer: glyphs that follow each other in the
// content stream, within one cell of the line.
struct Piece {
  Line line;
  std::size_t row = 0;  // the line of the page it is part of
  double x0 = 0, x1 = 0;
  bool cut = false;  // parted from the piece before it by a cell gap only
};

// Whether two pieces overlap along the baseline by half the narrower one.
bool stacked(const Piece& a, const Piece& b) {
  const double overlap = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
  return overlap > 0 && 2 * overlap >= std::min(a.x1 - a.x0, b.x1 - b.x0);
}

// The places along a line where an empty stretch as wide as a table's cell
// gap parts its glyphs, left to right.
std::vector<double> layer_cell_cuts(const Line& line, const Pool& pool) {
  std::vector<std::pair<double, double>> spans;
  for (std::uint32_t k : line.units) {
    if (!pool[k].space) spans.emplace_back(pool[k].x0, pool[k].x1);
  }
  std::sort(spans.begin(), spans.end());
  std::vector<double> cuts;
  double reach = spans.empty() ? 0 : spans.front().second;
  for (const auto& [x0, x1] : spans) {
    if (x0 - reach >= kLayerCellGap * line.size) cuts.push_back((x0 + reach) / 2);
    reach = std::max(reach, x1);
  }
  return cuts;
}

// Appends a recognised layer's lines as the layer holds them: each line of
// the page cut where the content stream leaves it (another of the layer's
// lines at the same height, a column's) or where a table's cell gap parts
// it, the pieces in stream order, which is the layer's reading order. The
// cells of a table's row, which the layer writes column by column, are read
// together as one row, right to left, where the row's first cell comes in
// the stream; a cell's further lines follow its first one.
void append_layer(std::string& out, const std::vector<Line>& lines, const Pool& pool) {
  std::vector<Piece> pieces;
  for (std::size_t r = 0; r < lines.size(); ++r) {
    const Line& line = lines[r];
    const std::vector<double> cuts = layer_cell_cuts(line, pool);
    auto cell_of = [&](const Unit& u) { return std::upper_bound(cuts.begin(), cuts.end(), u.centre()) - cuts.begin(); };
    std::vector<std::uint32_t> units = line.units;
    std::stable_sort(units.begin(), units.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return pool[a].seq < pool[b].seq; });
    std::size_t end_seq = 0;
    std::ptrdiff_t cell = 0;
    bool first = true;
    for (std::uint32_t k : units) {
      const Unit& u = pool[k];
      const bool in_other_cell = !u.space && cell_of(u) != cell;
      const bool jump = first || u.seq > end_seq + kLayerSeqGap;
      if (jump || in_other_cell) pieces.push_back({Line{{}, line.y, line.size, u.x0, u.x1}, r, u.x0, u.x1, !jump});
      if (!u.space) {
        cell = cell_of(u);
        pieces.back().x0 = std::min(pieces.back().x0, u.x0);
        pieces.back().x1 = std::max(pieces.back().x1, u.x1);
      }
      pieces.back().line.units.push_back(k);
      end_seq = std::max<std::size_t>(end_seq, u.seq + u.text.size());
      first = false;
    }
  }
  // Lines at nearly one height whose pieces lie side by side are one row
  // (the cells of a row of a skewed layer). Each line's pieces are still
  // together, in the lines' order.
  std::vector<std::size_t> row_of(lines.size()), begin(lines.size() + 1, pieces.size());
  for (std::size_t p = pieces.size(); p-- > 0;) begin[pieces[p].row] = p;
  for (std::size_t r = lines.size(); r-- > 0;) begin[r] = std::min(begin[r], begin[r + 1]);
  for (std::size_t r = 0; r < lines.size(); ++r) {
    row_of[r] = r;
    if (r == 0) continue;
    const std::size_t top = row_of[r - 1];
    if (lines[r].y - lines[top].y > kLayerRowReach * std::max(lines[r].size, lines[top].size)) continue;
    // Two lines of one piece each, side by side: a row of two cells, each
    // on a line of its own.
    const bool single = begin[r + 1] - begin[r] == 1 && begin[top + 1] - begin[top] == 1 && r == top + 1;
    const Piece& a = pieces[begin[r]];
    const Piece& b = pieces[begin[top]];
    if (single && (a.x1 <= b.x0 || b.x1 <= a.x0)) row_of[r] = top;
  }
  for (Piece& p : pieces) p.row = row_of[p.row];
  std::stable_sort(pieces.begin(), pieces.end(), [&](const Piece& a, const Piece& b) {
    return pool[a.line.units.front()].seq < pool[b.line.units.front()].seq;
  });
  const std::size_t n = pieces.size();
  std::vector<std::size_t> on_row(lines.size(), 0);
  for (const Piece& p : pieces) ++on_row[p.row];
  auto below = [&](std::size_t p, double pitch) {
    const Piece& a = pieces[p - 1];
    const Piece& b = pieces[p];
    const double gap = b.line.y - a.line.y;
    return b.row != a.row && gap > 0 && gap <= pitch * std::max(a.line.size, b.line.size) && stacked(a, b);
  };
  // A cell's further lines: the next piece in the stream, just below, on a
  // line with fewer pieces (the row's other cells do not wrap there).
  std::vector<std::size_t> owner(n);
  for (std::size_t p = 0; p < n; ++p) {
    const bool further = p > 0 && below(p, kLayerCellPitch) && on_row[pieces[p].row] < on_row[pieces[p - 1].row];
    owner[p] = further ? owner[p - 1] : p;
  }
  // The layer's blocks (pieces one under the other in the stream), and
  // those that are columns of text: their lines fill them.
  std::vector<bool> in_column(n, false);
  for (std::size_t first = 0; first < n;) {
    std::size_t end = first + 1;
    while (end < n && below(end, kLayerBlockPitch)) ++end;
    double x0 = pieces[first].x0, x1 = pieces[first].x1, size = 0;
    for (std::size_t p = first; p < end; ++p) {
      x0 = std::min(x0, pieces[p].x0);
      x1 = std::max(x1, pieces[p].x1);
      size = std::max(size, pieces[p].line.size);
    }
    std::size_t full = 0;
    for (std::size_t p = first; p < end; ++p) {
      const double s = pieces[p].line.size;
      full += pieces[p].x0 - x0 < s && x1 - pieces[p].x1 < s;
    }
    const bool column = full >= 2 && x1 - x0 >= kLayerColumnWidth * size;
    for (std::size_t p = first; p < end; ++p) in_column[p] = column;
    first = end;
  }
  // A table's row: a line of two cells or more, none a column's line, on a
  // layer of right-to-left words (text recognition draws them leftward). A
  // layer that lost them (ocrmypdf's hOCR renderer drops Arabic words) shows
  // no text columns by their lines: it keeps its order.
  std::size_t leftward = 0, letters = 0;
  for (const Unit& u : pool) {
    letters += !u.space;
    leftward += u.leftward;
  }
  const bool rtl = 10 * leftward >= letters;
  std::vector<std::vector<std::size_t>> heads(lines.size());
  std::vector<bool> ruled_out(lines.size(), !rtl);
  for (std::size_t p = 0; p < n; ++p) {
    if (in_column[p]) ruled_out[pieces[p].row] = true;
    if (owner[p] == p) heads[pieces[p].row].push_back(p);
  }
  std::vector<bool> done(n, false);
  std::u16string logical;
  auto append_cell = [&](std::size_t head) {
    append_in_stream_order(out, logical, pieces[head].line, pool);
    done[head] = true;
    for (std::size_t p = head + 1; p < n && owner[p] == head; ++p) {
      out += '\n';
      append_in_stream_order(out, logical, pieces[p].line, pool);
      done[p] = true;
    }
  };
  for (std::size_t p = 0; p < n; ++p) {
    if (done[p]) continue;
    if (!out.empty() && out.back() != '\n') out += '\n';
    const std::size_t row = pieces[p].row;
    if (owner[p] != p || heads[row].size() < 2 || ruled_out[row]) {
      // No row: the line as the layer holds it, whole where only a wide gap
      // parted it.
      Line line = pieces[p].line;
      done[p] = true;
      for (std::size_t q = p + 1; q < n && pieces[q].cut && owner[q] == q && (heads[row].size() < 2 || ruled_out[row]);
           ++q) {
        line.units.insert(line.units.end(), pieces[q].line.units.begin(), pieces[q].line.units.end());
        done[q] = true;
      }
      append_in_stream_order(out, logical, line, pool);
      continue;
    }
    std::vector<std::size_t> cells = heads[row];
    std::stable_sort(cells.begin(), cells.end(),
                     [&](std::size_t a, std::size_t b) { return pieces[a].x1 > pieces[b].x1; });
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (c > 0) out += ' ';
      append_cell(cells[c]);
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
    if (recognised_layer(pool)) {
      append_layer(out, group_lines(pool, false), pool);
      continue;
    }
    std::vector<Band> bands;
    std::vector<std::vector<Line>> rows = split_at_gutters(group_lines(pool), pool, &bands);
    // Rulings are read in the upright frame only.
    rows = arrange_blocks(std::move(rows), bands, pool, rotation == 0 ? page.rulings : std::vector<Ruling>{});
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
    extent.boxed_runs = page.boxed_runs;
    extent.numbers_alone_left_to_right = page.numbers_alone_left_to_right;
    append_rows(out, rows, pool, extent);
  }
  return out;
}

}  // namespace orvek::documents::pdf
