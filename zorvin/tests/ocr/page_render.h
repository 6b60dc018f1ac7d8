// Draws test pages: text lines in a common font on a white page, written as
// PNG, so recognition tests and the benchmark see real rendered text.
//
//   PageSpec page{800, 300};
//   page.lines.push_back({"Invoice 2024", 40, 60, 28});
//   render_page(page, "/tmp/page.png");
#pragma once

#include <string>
#include <vector>

namespace zorvin::ocr::testing {

struct TextLineSpec {
  std::string text;
  double x = 0;         // left edge of the line, pixels
  double y = 0;         // top edge of the line, pixels
  double size_px = 24;  // font size in pixels
};

struct PageSpec {
  int width = 800;
  int height = 600;
  std::vector<TextLineSpec> lines;
  std::string font = "DejaVu Sans";
  bool rotate_180 = false;  // the whole page turned upside down
  double noise = 0.0;       // share of pixels replaced by random greys
  unsigned seed = 7;
};

// Writes the page as an 8-bit RGB PNG; false when cairo fails.
bool render_page(const PageSpec& page, const std::string& png_path);

}  // namespace zorvin::ocr::testing
