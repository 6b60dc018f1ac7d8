// The glyphs of a PDF page and the page text laid out from them.
//
// A `Glyph` is one drawn glyph, or one marked-content span that carries its
// own text (ActualText), in a frame where its baseline runs left to right
// and y grows downwards; glyphs come in content-stream order.
// `lay_out_glyphs` groups glyphs into lines (top to bottom), cells (a gap
// wide against the line's word gaps) and words (explicit space glyphs, or
// gaps against the font's own space advance), puts each mark on the letter
// its outline covers, and puts each line into logical order: a logical text
// is kept only when laying it out forward with the bidirectional algorithm,
// in its paragraph's direction and after the paragraph's text before it,
// shows the glyphs in the order the page does. Leftward-drawn words keep
// their stream order; Arabic presentation forms become their letters:
//
//   pdf::PageBox box;
//   std::vector<pdf::Glyph> glyphs = pdf::page_glyphs(doc, 0, &box);  // poppler core
//   std::string text = pdf::lay_out_glyphs(std::move(glyphs), box);  // lines joined by '\n'
//
// Tested by tests/documents/pdf_layout_test.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class PDFDoc;

namespace orvek::documents::pdf {

struct Glyph {
  std::u32string text;  // the glyph's characters in logical order (a ligature may hold several)
  double x0 = 0;        // left and right edge along the baseline
  double x1 = 0;
  double y = 0;      // baseline, growing downwards
  double size = 0;   // font size in the same units
  int rotation = 0;  // 0..3, quarter turns of the baseline; each rotation is laid out on its own
  // The inked extent along the baseline, when the glyph's outline is known
  // (read for combining marks, whose drawn position says little of the
  // letter they sit on: they have no advance, and producers place them
  // with offsets of their own).
  bool has_ink = false;
  double ink0 = 0;
  double ink1 = 0;
  // Drawn with leftward advance (a mirrored text matrix or a negative
  // horizontal scale, as text recognition writes its invisible layer):
  // such glyphs come in logical order, their positions mirrored.
  bool leftward = false;
  // The advance of the font's space at this size, in the same units; 0
  // when the font has none. Word gaps are measured against it.
  double space_advance = 0;
  // The baseline's angle against its rotation's x axis, in radians (y
  // downwards): a scanned page's text layer is drawn at the page's skew, a
  // degree or so.
  double angle = 0;
  // Drawn invisibly (text render mode 3), as a scan's recognised text is
  // laid over its image.
  bool invisible = false;
};

// A straight line the page draws along one axis (a table's border, a
// cell's fill edge), in the frame of upright glyphs: x to the right, y
// downwards. A horizontal one has y0 == y1, a vertical one x0 == x1.
struct Ruling {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  [[nodiscard]] bool horizontal() const { return y0 == y1; }
};

// The page's size in the glyphs' units, before rotation; zero when unknown.
// A line of mixed directions that is the page's whole text block takes the
// side of the page it is aligned to. Its rulings part a table's rows and
// cells.
struct PageBox {
  double width = 0;
  double height = 0;
  std::vector<Ruling> rulings;
  // Set by TeX, which orders a right-to-left line itself and keeps a run
  // its author marked left to right as one box: digit groups of such a run
  // ("050 093 5738") show left to right, where the bidirectional algorithm
  // would show them from the right.
  bool boxed_runs = false;
  // Set by WeasyPrint, which lays each piece of text out in the direction
  // of its first letter whatever the direction of its block: a table cell
  // of numbers alone ("050 093 5738" in a right-to-left table) shows left
  // to right.
  bool numbers_alone_left_to_right = false;
};

// Rulings read from one page at most.
inline constexpr std::size_t kMaxPageRulings = 20'000;

// Glyphs read from one page at most (a page of dense text has some
// thousands); the rest of a page past them is not read.
inline constexpr std::size_t kMaxPageGlyphs = 500'000;

// The page's text: lines top to bottom joined by '\n', words by one space.
[[nodiscard]] std::string lay_out_glyphs(std::vector<Glyph> glyphs, PageBox page = {});

// Arabic presentation forms (U+FB50–U+FDFF, U+FE70–U+FEFC) replaced by
// their compatibility letters in logical order; everything else as it is.
[[nodiscard]] std::u32string fold_arabic_presentation_forms(std::u32string_view text);

// Every glyph poppler draws on page `index` (0-based) of `doc`; ActualText
// spans come as one glyph each. The page's size goes to `box` when given.
[[nodiscard]] std::vector<Glyph> page_glyphs(PDFDoc& doc, int index, PageBox* box = nullptr);

}  // namespace orvek::documents::pdf
