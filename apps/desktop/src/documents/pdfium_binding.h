// The PDFium library bound at run time (internal): our own declarations of
// the few functions used, and a page layer over them.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "pdf_pages.h"

namespace orvek::documents::pdf_ocr::detail {

class PdfiumLibrary;

// Opens the file with lazy binding and binds every function; an error text
// naming what failed.
[[nodiscard]] std::expected<std::shared_ptr<PdfiumLibrary>, std::string> bind_library(
    const std::filesystem::path& file);

// A document opened through the library from bytes in memory, which it
// keeps while open; no password.
[[nodiscard]] std::expected<std::unique_ptr<pdf::PageLayer>, std::string> open_with(
    const std::shared_ptr<PdfiumLibrary>& library, std::shared_ptr<const std::string> pdf);

// The process-wide bound library, when the search bound one.
[[nodiscard]] std::shared_ptr<PdfiumLibrary> bound_library();

}  // namespace orvek::documents::pdf_ocr::detail
