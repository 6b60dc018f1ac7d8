// PDF text import without the rendering path: page count, encryption test
// and the embedded text of the whole document.
//
//   if (auto ok = pdf::reject_if_encrypted(path); !ok) return ok.error();   // PASSWORD_REQUIRED
//   std::uint32_t n = pdf::pdf_page_count(path);     // >= 1, never fails
//   auto pages = pdf::extract_pdf(path);             // pages split at form feeds
//
// Tested by tests/documents/pdf_test.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "documents/errors.h"
#include "documents/metadata.h"

namespace orvek::documents::pdf {

// The page count; 0 and every failure count as 1.
[[nodiscard]] std::uint32_t pdf_page_count(const std::filesystem::path& path);

// True when the document declares encryption (an empty user password
// included) or the bytes "/Encrypt" occur anywhere in the file.
[[nodiscard]] bool pdf_looks_encrypted(std::string_view bytes);

// IO_ERROR when the file cannot be read, PASSWORD_REQUIRED when it looks
// encrypted.
[[nodiscard]] std::expected<void, DocumentError> reject_if_encrypted(const std::filesystem::path& path);

// Fails with PERMISSION_DENIED "permission denied reading PDF", IO_ERROR,
// PASSWORD_REQUIRED, INVALID_DOCUMENT "PDF could not be read" or
// NO_TEXT_FOUND "PDF contained no extractable text (may be scanned)".
[[nodiscard]] std::expected<std::vector<Page>, DocumentError> extract_pdf(const std::filesystem::path& path);

}  // namespace orvek::documents::pdf
