// Our PDF page layer: open a PDF, count its pages, read a page's text and
// render a page to 8-bit RGB. Every PDF path of import and export reads
// PDFs through it. Poppler serves it; a PDFium library that the user
// supplies serves the rendering path instead when it binds (pdf_ocr.h).
//
//   auto doc = pdf::PageLayer::open_bytes(file.shared_bytes());   // a PdfFile read once (pdf.h)
//   if (!doc) return map(doc.error());                // .password, .message
//   for (std::uint32_t i = 0; i < (*doc)->page_count(); ++i) text += (*doc)->page_text(i).value_or("");
//   auto rgb = (*doc)->render_rgb(0, 1.5);            // 1.5 pixels per point
//
// A document is used by one thread at a time; separate documents may be used
// from separate threads. Tested by tests/documents/pdf_test.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace orvek::documents::pdf {

struct OpenError {
  bool password = false;  // the file is locked by a password
  std::string message;    // "password required", "cannot parse PDF", …
};

struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 3, rows top to bottom
};

class PageLayer {
 public:
  virtual ~PageLayer() = default;

  [[nodiscard]] virtual std::uint32_t page_count() const = 0;
  // True when the file declares encryption, even with an empty user password.
  [[nodiscard]] virtual bool encrypted() const = 0;
  // The page's text (0-based index): lines top to bottom, each in logical
  // order, Arabic presentation forms as their letters ("pdf/glyphs.h"); an
  // error text when the page cannot be read.
  [[nodiscard]] virtual std::expected<std::string, std::string> page_text(std::uint32_t index) const = 0;
  // The page rendered at `scale` pixels per PDF point on white.
  [[nodiscard]] virtual std::expected<RgbImage, std::string> render_rgb(std::uint32_t index, double scale) const = 0;

  // Poppler-backed documents; never a password (none is tried). Both parse
  // bytes in memory: the document holds its share of them, and poppler
  // never opens the file by name itself.
  [[nodiscard]] static std::expected<std::unique_ptr<PageLayer>, OpenError> open_bytes(
      std::shared_ptr<const std::string> bytes);
  [[nodiscard]] static std::expected<std::unique_ptr<PageLayer>, OpenError> open_bytes(std::string bytes);
  // The file read as PdfFile::read reads it (pdf.h).
  [[nodiscard]] static std::expected<std::unique_ptr<PageLayer>, OpenError> open_file(
      const std::filesystem::path& path);
};

// Writes `image` as an 8-bit RGB PNG, creating the file with mode 0600 and
// O_EXCL|O_NOFOLLOW. An error text on failure.
[[nodiscard]] std::expected<void, std::string> write_png(const std::filesystem::path& path, const RgbImage& image);

}  // namespace orvek::documents::pdf
