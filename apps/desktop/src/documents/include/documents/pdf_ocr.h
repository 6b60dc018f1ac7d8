// Pages of a PDF for recognition: which pages carry embedded text, rendering
// a page to a PNG file, the scratch folder of one import, and the binding of
// a PDFium library that the user supplies.
//
//   auto file = pdf::PdfFile::read(path, max_size_mb);   // once (pdf.h)
//   auto pages = pdf_ocr::inspect_pdf_pages(*file, true);   // count + embedded text
//   auto dir = pdf_ocr::make_ocr_temp_dir();              // ORVEK-ocr-<uuid>, 0700
//   pdf_ocr::render_page_png(*file, 2, dir->path() / "page-2.png");
//
// The path forms read the file themselves (PdfFile::read, the shipped size
// limit); an import reads it once and passes the PdfFile to every step.
//
// Rendering goes through PDFium when a library binds (looked for once per
// process: $ORVEK_PDFIUM_PATH, then $PDFIUM_LIB_PATH, each final when set;
// "libpdfium.so" beside the executable; the loader's search; the per-user
// cache of models/pdf_library.h, filled by a digest-checked download when one
// is configured), and
// through poppler when none is found. Thread-safe; the binding is made once.
// Tested by tests/documents/pdf_ocr_test.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "documents/errors.h"
#include "documents/metadata.h"
#include "documents/pdf.h"

namespace orvek::documents::pdf_ocr {

struct EmbeddedTextPage {
  std::string text;  // normalised, never empty
  std::uint32_t page_number = 1;
};

struct Inspection {
  std::uint32_t page_count = 0;
  std::vector<EmbeddedTextPage> embedded;  // in page order
};

// The outcome of the library search, fixed for the life of the process.
struct PdfiumState {
  enum class Kind { Bound, Failed, Absent };
  Kind kind = Kind::Absent;
  std::string failure;  // Failed: served as OCR_ENGINE_NOT_FOUND; Absent: why none was found
};

// The search as described above; later calls return the same state.
[[nodiscard]] const PdfiumState& bind_pdfium_once();

// Binds the library at `path` ("libpdfium.so" inside it when a directory):
// the bound state, or a Failed state with the reason.
[[nodiscard]] PdfiumState bind_at(const std::filesystem::path& path);

// An open failure's text mapped: "password"/"encrypt" -> PASSWORD_REQUIRED,
// else INVALID_DOCUMENT "cannot open PDF: {text}".
[[nodiscard]] DocumentError map_pdfium_open(const std::string& error_text);

// Page count and embedded text pages; INVALID_DOCUMENT "PDF has no pages".
[[nodiscard]] std::expected<Inspection, DocumentError> inspect_pdf_pages(const pdf::PdfFile& file, bool collect_text);
[[nodiscard]] std::expected<Inspection, DocumentError> inspect_pdf_pages(const std::filesystem::path& path,
                                                                         bool collect_text);

// `confidence` 1.0 when asked for, `blocks` [], `source` "text".
[[nodiscard]] Page embedded_to_page(const EmbeddedTextPage& page, bool include_confidence);

// Renders page `page_number` (1-based) at 1.5 pixels per point to an RGB PNG.
[[nodiscard]] std::expected<void, DocumentError> render_page_png(const pdf::PdfFile& pdf, std::uint32_t page_number,
                                                                 const std::filesystem::path& png);
[[nodiscard]] std::expected<void, DocumentError> render_page_png(const std::filesystem::path& pdf,
                                                                 std::uint32_t page_number,
                                                                 const std::filesystem::path& png);

// The scratch folder of one import, removed with its content on destruction.
class TempDirGuard {
 public:
  explicit TempDirGuard(std::filesystem::path path) : path_(std::move(path)) {}
  TempDirGuard(TempDirGuard&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempDirGuard& operator=(TempDirGuard&&) = delete;
  TempDirGuard(const TempDirGuard&) = delete;
  ~TempDirGuard();
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// "ORVEK-ocr-" and a new UUID in the system's temporary folder, mode 0700,
// failing (IO_ERROR) when it exists.
[[nodiscard]] std::expected<TempDirGuard, DocumentError> make_ocr_temp_dir();

}  // namespace orvek::documents::pdf_ocr
