// Test page drawing with cairo and Pango; see page_render.h.
#include "page_render.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <random>

namespace zorvin::ocr::testing {

bool render_page(const PageSpec& page, const std::string& png_path) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, page.width, page.height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  if (page.rotate_180) {
    // The origin moves to the far corner before the half turn, so (40, 60) on an 800 x 300 page
    // lands on (760, 240); the line positions stay as given.
    cairo_translate(cr, page.width, page.height);
    cairo_rotate(cr, G_PI);
  }
  cairo_set_source_rgb(cr, 0, 0, 0);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  for (const TextLineSpec& line : page.lines) {
    PangoFontDescription* font = pango_font_description_from_string(page.font.c_str());
    // An absolute size is in device units times PANGO_SCALE, so it does not depend on the font
    // resolution.
    pango_font_description_set_absolute_size(font, line.size_px * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    // The layout keeps its own copy.
    pango_font_description_free(font);
    pango_layout_set_text(layout, line.text.c_str(), -1);
    cairo_move_to(cr, line.x, line.y);
    pango_cairo_show_layout(cr, layout);
  }
  g_object_unref(layout);
  // Pixels are changed directly below, so pending drawing has to be finished first; mark_dirty
  // then tells cairo about the change.
  cairo_surface_flush(surface);
  if (page.noise > 0.0) {
    // Fixed seed, so the same spec gives the same noise; a grey is drawn only for a replaced
    // pixel.
    std::mt19937 rng(page.seed);
    std::uniform_real_distribution<double> pick(0.0, 1.0);
    std::uniform_int_distribution<int> grey(100, 255);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < page.height; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
      for (int x = 0; x < page.width; ++x) {
        if (pick(rng) < page.noise) {
          const auto g = static_cast<std::uint32_t>(grey(rng));
          row[x] = (g << 16) | (g << 8) | g;
        }
      }
    }
    cairo_surface_mark_dirty(surface);
  }
  const bool ok = cairo_surface_write_to_png(surface, png_path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return ok;
}

}  // namespace zorvin::ocr::testing
