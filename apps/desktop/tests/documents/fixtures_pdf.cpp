// PDF fixtures made with cairo; encrypted copies with qpdf.
#include <cstdlib>
#include <sstream>

#include <cairo-pdf.h>
#include <cairo.h>

#include "fixtures.h"

namespace orvek::documents::testing {
namespace {

constexpr double kWidth = 595.0;
constexpr double kHeight = 842.0;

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
      cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(kWidth * kScale),
                                                        static_cast<int>(kHeight * kScale));
      cairo_t* ic = cairo_create(img);
      cairo_set_source_rgb(ic, 1, 1, 1);
      cairo_paint(ic);
      draw_lines(ic, page.text, 28, kScale);
      cairo_destroy(ic);
      cairo_save(cr);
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
  return std::system(command.c_str()) == 0;
}

}  // namespace orvek::documents::testing
