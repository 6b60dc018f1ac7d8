// What the page text is laid out from, inside the reader: a page's glyphs as
// units (a glyph, its marks joined to it), lines of units left to right, and
// a line's words. Shared by the reader's stages, one file each: lines.cpp
// (lines, marks), blocks.cpp (columns and table cells), order.cpp (words, a
// line's logical order), brackets.cpp (its brackets) and paragraphs.cpp
// (paragraphs, the page). Tested through lay_out_glyphs by
// tests/documents/pdf_layout_test.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uchar.h>

#include "pdf/glyphs.h"

namespace orvek::documents::pdf::layout {

struct Unit {
  std::u32string text;
  double x0 = 0, x1 = 0, y = 0, size = 0;
  double space_advance = 0;  // the font's space at this size; 0 when unknown
  std::uint32_t seq = 0;     // the glyph's place in the content stream
  bool space = false;
  bool mark = false;
  bool leftward = false;   // drawn with leftward advance: its stream order is its logical order
  bool invisible = false;  // drawn invisibly: a recognised layer's
  bool form = false;       // its text came as Arabic presentation forms
  bool has_ink = false;    // a mark's inked extent is known
  double ink0 = 0, ink1 = 0;
  std::int64_t joined = -1;  // the unit whose text took this one's (join_empty_components)
  [[nodiscard]] double centre() const { return (x0 + x1) / 2; }
};

using Pool = std::vector<Unit>;

struct Line {
  std::vector<std::uint32_t> units;  // indices into the page's pool, left to right
  double y = 0, size = 0;
  double x0 = 0, x1 = 0;
  // A table cell's further lines, top to bottom: the cell is one paragraph
  // (arrange_blocks).
  std::vector<Line> below = {};
  bool cell = false;  // a table's cell (arrange_blocks)
};

enum class Strong { None, Ltr, Rtl };

[[nodiscard]] bool is_mark(char32_t c);
// u_charDirection, read from a table for the first code points (Latin,
// Arabic and their digits and signs), which the reader asks of every
// character several times.
[[nodiscard]] inline UCharDirection direction_of(char32_t c) {
  static const std::array<std::uint8_t, 0x900> table = [] {
    std::array<std::uint8_t, 0x900> t{};
    for (std::size_t k = 0; k < t.size(); ++k)
      t[k] = static_cast<std::uint8_t>(u_charDirection(static_cast<UChar32>(k)));
    return t;
  }();
  return c < table.size() ? static_cast<UCharDirection>(table[c]) : u_charDirection(static_cast<UChar32>(c));
}
[[nodiscard]] bool is_presentation_form(char32_t c);
// The direction of the first strong character of `text`.
[[nodiscard]] Strong strong_of(std::u32string_view text);
// The direction of the last strong character of `text` (UTF-16; a surrogate
// pair counts as neutral).
[[nodiscard]] Strong last_strong(std::u16string_view text);

// Lines of one rotation's units, top to bottom, marks joined to the letters
// they sit on (their text appended to the letter's in `pool`; the pool may
// grow by the units that join a leftward-drawn word).
// A recognised layer's lines (`leftward_words` false) keep each glyph a
// unit of its own: their stream order tells their words.
[[nodiscard]] std::vector<Line> group_lines(Pool& pool, bool leftward_words = true);
// Rows [first, end) that a gutter as wide as a word or more runs down
// between columns, at `at` (left to right).
struct Band {
  std::size_t first = 0, end = 0;
  std::vector<double> at;
};
// Each line cut at the gaps between columns (a gutter down several lines,
// or a table's gap between cells), segments left to right; the bands of
// columns go to `bands` when given.
[[nodiscard]] std::vector<std::vector<Line>> split_at_gutters(const std::vector<Line>& lines, const Pool& pool,
                                                              std::vector<Band>* bands = nullptr);
// The rows in reading order of their blocks: a band of text columns
// becomes each column's lines in turn (in the direction most of its letters
// read, so right to left for Arabic), one line per row; a table's rows
// (parted by its rulings, or, without them, where every cell starts again)
// keep one segment per cell, a cell's further lines in its `below`.
[[nodiscard]] std::vector<std::vector<Line>> arrange_blocks(std::vector<std::vector<Line>> rows,
                                                            const std::vector<Band>& bands, const Pool& pool,
                                                            const std::vector<Ruling>& rulings);

// A line's items in visual order: units (their pool indices) and word
// breaks (nullopt).
using Items = std::vector<std::optional<std::uint32_t>>;
[[nodiscard]] Items words_of(const Line& line, const Pool& pool);
// The width of a line's first word: its rightmost when it reads right to
// left, else its leftmost.
[[nodiscard]] double first_word_width(const Line& line, const Pool& pool, bool rtl);
// The same of the line's items (words_of).
[[nodiscard]] double first_word_width(const Items& items, const Pool& pool, bool rtl);

// Brackets (brackets.cpp). Whether a unit is one bracket of a
// pair ("(", "]", "«", …).
[[nodiscard]] bool is_bracket(const std::u32string& text);
// How the proposals of a line's logical order take its brackets: per item,
// the stand-in a bracket takes (0: its own class). First as drawn, then
// every bracket in the paragraph's direction (what they resolve to around
// a placeholder of the other one: "Contact [رقم هاتف-3] [بريد-2]"), then
// each pair in the direction its text shows: "ID [رقم-1] هو … [هوية-1]." in
// a left-to-right line has its first pair left to right (after Latin), its
// second right to left (after Arabic).
[[nodiscard]] std::vector<std::vector<char16_t>> bracket_choices(const Items& items, const Pool& pool, bool rtl);
// How badly a reading's characters (logical order) pair their brackets:
// closing brackets met before their opening ones, opening ones left open,
// and pairs around no letter or digit ("[بريد-2[ ]رقم-3]" or "[بريد-3[ /
// ]رقم-2]" for two placeholders). 0 when well paired.
[[nodiscard]] int unbalanced(const std::vector<char32_t>& chars);
// The fewest faults `unbalanced` can find in any reading of a line's items:
// 1 when they hold an odd number of brackets (one is left unpaired however
// they are ordered or mirrored), else 0.
[[nodiscard]] int least_unbalanced(const Items& items, const Pool& pool);

// What a line's logical order depends on beyond its own glyphs.
struct LineContext {
  bool rtl = false;  // the paragraph's direction
  // The paragraph's text before this line, in logical order (its lines
  // joined by a blank; only its end is kept): the numbers of a line carry
  // on the run the text before them leaves open. Empty for a paragraph's
  // first line and for a table cell.
  std::u16string before;
  // The producer put the line into visual order itself (presentation
  // forms) by reversing its words, not by the bidirectional algorithm.
  bool words_reversed = false;
};

// The most of a paragraph's text kept as context (UTF-16 units): its last
// strong letter and numbers decide the line's first ones, a bracket opened
// near its end pairs with one on the line.
inline constexpr std::size_t kContextUnits = 128;

// Appends `items` in logical order to `out` (UTF-8), and sets `logical` to
// the same text in UTF-16 for the next line's context.
void append_logical(std::string& out, std::u16string& logical, const Items& items, const Pool& pool,
                    const LineContext& context);
// Appends a line of a recognised layer (text recognition writes each line
// in its logical order, right-to-left words drawn leftward) as the layer
// holds it: its glyphs in content-stream order, its space glyphs as word
// breaks. `logical` as for append_logical.
void append_in_stream_order(std::string& out, std::u16string& logical, const Line& line, const Pool& pool);
// Whether the producer of this line, in presentation forms in visual order,
// reversed its words by hand: +1 when its text says so, -1 when it says it
// followed the bidirectional algorithm, 0 when it does not tell.
[[nodiscard]] int reversed_by_hand(const Items& items, const Pool& pool, bool rtl);

// A line's text from `from` on (UTF-8, words parted by one blank, in
// logical order) as a page that boxes its runs shows it (PageBox::
// boxed_runs): digit groups the algorithm read from the right ("3964 805
// 056" for "056 805 3964" drawn left to right) back in the order they are
// drawn, and a date or number broken at its hyphens ("1994- 11- 28", each
// piece placed from the right after a space the typesetter drew and took
// back) joined again. `logical` becomes the line's new text in UTF-16.
void read_boxed_runs(std::string& out, std::size_t from, std::u16string& logical, const Line& line, const Items& items,
                     const Pool& pool);

}  // namespace orvek::documents::pdf::layout
