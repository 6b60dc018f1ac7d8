// PDF fixtures made with cairo; encrypted copies with qpdf.
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <algorithm>

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include "fixtures.h"

namespace orvek::documents::testing {
namespace {

// Draws PDF fixtures with cairo, in points, and builds raw or encrypted ones without it. write_pdf
// puts text on the page directly or through a bitmap, both by way of draw_lines. The two Pango
// writers share PangoPdf, which owns the surface, context and layout, and whose destructor
// finishes the file, so the PDF is complete only once the writer returns. pdf_of_objects works on
// plain strings and touches no file.
constexpr double kWidth = 595.0;
constexpr double kHeight = 842.0;

// `scale` multiplies every distance, so an image with more pixels per point keeps the page's
// proportions. At size 14 and scale 1 the baselines are 80, 102.4, 124.8; at size 28 and scale 2
// they are 160, 249.6. An empty text draws nothing, which is how the tests get a blank page.
void draw_lines(cairo_t* cr, const std::string& text, double size, double scale) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, size * scale);
  cairo_set_source_rgb(cr, 0, 0, 0);
  std::istringstream lines(text);
  std::string line;
  double y = 80 * scale;
  while (std::getline(lines, line)) {
    cairo_move_to(cr, 50 * scale, y);
    cairo_show_text(cr, line.c_str());
    y += size * 1.6 * scale;
  }
}

}  // namespace

void write_pdf(const std::filesystem::path& path, const std::vector<PdfPageSpec>& pages) {
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  for (const auto& page : pages) {
    if (page.scanned) {
      constexpr double kScale = 2.0;
      // The bitmap is 1190 by 1684 pixels, two for each point of the page.
      cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(kWidth * kScale),
                                                        static_cast<int>(kHeight * kScale));
      cairo_t* ic = cairo_create(img);
      // A new image surface is all zero, which is black in RGB24, so black text would not show
      // without this white ground.
      cairo_set_source_rgb(ic, 1, 1, 1);
      cairo_paint(ic);
      draw_lines(ic, page.text, 28, kScale);
      cairo_destroy(ic);
      cairo_save(cr);
      // The scale has to be set before the source, because cairo fixes the image's placement by
      // the matrix in force at that moment. Halved, the 1190 pixels cover the 595 points of the
      // width. The save and restore around it keep later typed pages at full size.
      cairo_scale(cr, 1.0 / kScale, 1.0 / kScale);
      cairo_set_source_surface(cr, img, 0, 0);
      cairo_paint(cr);
      cairo_restore(cr);
      cairo_surface_destroy(img);
    } else {
      draw_lines(cr, page.text, 14, 1.0);
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
}

bool encrypt_pdf(const std::filesystem::path& in, const std::filesystem::path& out, const std::string& user_password) {
  const std::string command = "qpdf --encrypt '" + user_password + "' owner-secret 256 -- '" + in.string() + "' '" +
                              out.string() + "' >/dev/null 2>&1";
  // The shell's status is 0 only when qpdf ran and reported success, so a missing program and a
  // qpdf error both come out as false.
  return std::system(command.c_str()) == 0;
}

std::string pdf_of_objects(const std::vector<std::string>& objects) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object is appended, so it points at the object's number. The
    // header line is 9 bytes long, so object 1 starts at 9.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  // The table counts the free entry 0 as well: two objects give "0 3" here and /Size 3 in the
  // trailer.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t o : offsets) {
    char row[24];
    // A cross-reference row must be exactly 20 bytes: ten digits, a space, five digits, a space,
    // the letter, then a space and a newline. Offset 9 gives "0000000009 00000 n ". The buffer
    // also has room for the closing NUL.
    std::snprintf(row, sizeof row, "%010zu 00000 n \n", o);
    pdf += row;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

}  // namespace orvek::documents::testing

namespace orvek::documents::testing {
namespace {

// An A4 PDF being drawn in black at `path`, with a Pango layout in `font`.
struct PangoPdf {
  PangoPdf(const std::filesystem::path& path, const std::string& font)
      : surface(cairo_pdf_surface_create(path.c_str(), kWidth, kHeight)),
        cr(cairo_create(surface)),
        layout(pango_cairo_create_layout(cr)) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    PangoFontDescription* desc = pango_font_description_from_string(font.c_str());
    pango_layout_set_font_description(layout, desc);
    // The layout keeps its own copy of the description, so this one can go at once.
    pango_font_description_free(desc);
  }
  // Releases in the reverse order of building; finishing the surface writes out the rest of the
  // PDF.
  ~PangoPdf() {
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
  }
  // A copy would release the same three handles a second time.
  PangoPdf(const PangoPdf&) = delete;
  PangoPdf& operator=(const PangoPdf&) = delete;

  // The constructor's initialisers run in this order of declaration: the context needs the surface
  // and the layout needs the context, so the three must not be reordered.
  cairo_surface_t* surface;
  cairo_t* cr;
  PangoLayout* layout;
};

}  // namespace

void write_glyph_by_glyph_pdf(const std::filesystem::path& path, const std::vector<std::string>& lines,
                              const std::string& font, MarkOrder order) {
  constexpr double kRight = kWidth - 50;
  PangoPdf pdf(path, font);
  cairo_t* cr = pdf.cr;
  PangoLayout* layout = pdf.layout;
  double baseline = 80;
  for (const std::string& text : lines) {
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    // Only the first line of the layout is drawn. No width is set, so a long entry does not wrap.
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
    PangoRectangle logical;
    pango_layout_line_get_extents(line, nullptr, &logical);
    // Right-aligned, as a right-to-left paragraph sets it.
    double x = kRight - static_cast<double>(logical.width) / PANGO_SCALE;
    for (GSList* item = line->runs; item != nullptr; item = item->next) {
      auto* run = static_cast<PangoGlyphItem*>(item->data);
      // Each run has its own font, as Pango may fall back to another one within a line, and glyph
      // numbers mean something only in the font they came from.
      cairo_scaled_font_t* scaled = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(run->item->analysis.font));
      const PangoGlyphString* glyphs = run->glyphs;
      // Each glyph at its shaped place, in the shaper's (visual) order.
      std::vector<cairo_glyph_t> placed;
      std::vector<bool> is_mark;
      for (int i = 0; i < glyphs->num_glyphs; ++i) {
        const PangoGlyphInfo& g = glyphs->glyphs[i];
        // The offsets shift this glyph alone; only the width moves the pen on to the next one.
        placed.push_back({g.glyph, x + static_cast<double>(g.geometry.x_offset) / PANGO_SCALE,
                          baseline + static_cast<double>(g.geometry.y_offset) / PANGO_SCALE});
        // A glyph that does not advance the pen is taken for a mark.
        is_mark.push_back(g.geometry.width == 0);
        x += static_cast<double>(g.geometry.width) / PANGO_SCALE;
      }
      // Each letter's marks moved before it.
      if (order == MarkOrder::BeforeItsLetter) {
        for (std::size_t i = 0; i < placed.size(); ++i) {
          if (is_mark[i]) continue;
          std::size_t end = i + 1;
          while (end < placed.size() && is_mark[end]) ++end;
          const auto first = static_cast<std::ptrdiff_t>(i), last = static_cast<std::ptrdiff_t>(end);
          // A letter followed by two marks, [L, m1, m2], becomes [m1, m2, L]. Every glyph already
          // carries its position, so the page looks the same and only the order of writing
          // changes. The flags are rotated alike to stay in step, and the loop goes on after the
          // group. Marks with no letter before them in the run stay where they are.
          std::rotate(placed.begin() + first, placed.begin() + first + 1, placed.begin() + last);
          std::rotate(is_mark.begin() + first, is_mark.begin() + first + 1, is_mark.begin() + last);
          i = end - 1;
        }
      }
      cairo_set_scaled_font(cr, scaled);
      // One call per glyph, and without the text-carrying variant of the call, so the PDF gets no
      // source text from here.
      for (const cairo_glyph_t& g : placed) cairo_show_glyphs(cr, &g, 1);
    }
    baseline += 30;
  }
  cairo_show_page(cr);
}

void write_rtl_paragraphs_pdf(const std::filesystem::path& path, const std::vector<std::string>& pages,
                              const std::string& font) {
  constexpr double kMargin = 50;
  PangoPdf pdf(path, font);
  PangoLayout* layout = pdf.layout;
  // 595 - 2 * 50 leaves 495 points for the text, given to Pango in its own units.
  pango_layout_set_width(layout, static_cast<int>((kWidth - 2 * kMargin) * PANGO_SCALE));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
  // With automatic direction on, a paragraph that starts with a Latin letter would be set left to
  // right; off, the context's base direction decides.
  pango_layout_set_auto_dir(layout, FALSE);
  pango_context_set_base_dir(pango_layout_get_context(layout), PANGO_DIRECTION_RTL);
  // The layout does not notice changes made to its context by itself and has to be told.
  pango_layout_context_changed(layout);
  pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
  for (const std::string& text : pages) {
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    cairo_move_to(pdf.cr, kMargin, kMargin);
    pango_cairo_show_layout(pdf.cr, layout);
    cairo_show_page(pdf.cr);
  }
}

}  // namespace orvek::documents::testing
