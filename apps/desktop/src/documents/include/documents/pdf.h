// PDF text import without the rendering path: page count, encryption test
// and the embedded text of the whole document.
//
//   auto file = pdf::PdfFile::read(path, config.documents.max_size_mb);   // once, one descriptor
//   if (auto ok = pdf::reject_if_encrypted(*file); !ok) return ok.error();  // PASSWORD_REQUIRED
//   std::uint32_t n = pdf::pdf_page_count(*file);    // >= 1, never fails
//   auto pages = pdf::extract_pdf(*file);            // pages split at form feeds
//
// Each operation also takes a path, which it reads itself (within the
// shipped size limit). One import reads its file once, as a PdfFile, and
// every step parses those bytes: nothing is read twice by name.
// Tested by tests/documents/pdf_test.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "documents/errors.h"
#include "documents/metadata.h"

namespace orvek::documents::pdf {

// A PDF file's bytes, read from one descriptor opened without following a
// link and without waiting (a FIFO, device or link put in its place is
// refused), within max_size_mb. Copies share the bytes.
class PdfFile {
 public:
  // PERMISSION_DENIED "permission denied reading PDF", IO_ERROR,
  // INVALID_DOCUMENT "path is not a file: {}" or FILE_TOO_LARGE.
  [[nodiscard]] static std::expected<PdfFile, DocumentError> read(
      const std::filesystem::path& path, std::uint64_t max_size_mb = config::DocumentsConfig{}.max_size_mb);
  [[nodiscard]] static PdfFile from_bytes(std::string bytes);

  [[nodiscard]] const std::string& bytes() const noexcept { return *bytes_; }
  [[nodiscard]] const std::shared_ptr<const std::string>& shared_bytes() const noexcept { return bytes_; }

 private:
  explicit PdfFile(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}
  std::shared_ptr<const std::string> bytes_;
};

// The page count; 0 and every failure count as 1.
[[nodiscard]] std::uint32_t pdf_page_count(const PdfFile& file);
[[nodiscard]] std::uint32_t pdf_page_count(const std::filesystem::path& path);

// True when the document declares encryption (an empty user password
// included) or the bytes "/Encrypt" occur anywhere in the file.
[[nodiscard]] bool pdf_looks_encrypted(std::string_view bytes);

// PASSWORD_REQUIRED when it looks encrypted; the path form fails with
// IO_ERROR when the file cannot be read.
[[nodiscard]] std::expected<void, DocumentError> reject_if_encrypted(const PdfFile& file);
[[nodiscard]] std::expected<void, DocumentError> reject_if_encrypted(const std::filesystem::path& path);

// Fails with PASSWORD_REQUIRED, INVALID_DOCUMENT "PDF could not be read" or
// NO_TEXT_FOUND "PDF contained no extractable text (may be scanned)"; the
// path form also with PdfFile::read's errors.
[[nodiscard]] std::expected<std::vector<Page>, DocumentError> extract_pdf(const PdfFile& file);
[[nodiscard]] std::expected<std::vector<Page>, DocumentError> extract_pdf(
    const std::filesystem::path& path, std::uint64_t max_size_mb = config::DocumentsConfig{}.max_size_mb);

}  // namespace orvek::documents::pdf
