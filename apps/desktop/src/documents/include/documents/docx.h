// DOCX import: the package is bounded (entry count, declared sizes) before
// anything is decompressed; only the text of text runs is kept. The body
// ("word/document.xml") gives pages at its explicit page breaks; then the
// headers, footers, footnotes, endnotes and comments that the body's
// relationships name follow on pages of their own, one page per kind that
// holds text (numbered on from the body's last page), each part from a new
// line and each once, so the body's pages and offsets are the body's alone.
//
//   auto pages = docx::extract_docx("/tmp/letter.docx");
//   auto same = docx::parse_document_xml(xml_text);   // the body's walk alone
//
// Tested by tests/documents/docx_test.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "documents/errors.h"
#include "documents/metadata.h"

namespace orvek::documents::docx {

// The file is opened once and read within max_size_mb (the path check's
// limit; the shipped one when not given) from that descriptor (a FIFO,
// device or link put in its place is refused, never waited on). Fails with
// PERMISSION_DENIED "permission denied reading DOCX", IO_ERROR,
// FILE_TOO_LARGE, INVALID_DOCUMENT ("path is not a file: {}", "not a valid DOCX/ZIP", "DOCX has too many ZIP entries
// ({}); limit is 10000", "corrupt DOCX ZIP entry", "DOCX ZIP entry exceeds
// size limit ({} bytes)", "DOCX missing word/document.xml", "failed to read
// document.xml", "DOCX XML parse error") or NO_TEXT_FOUND "DOCX contained no
// extractable text".
[[nodiscard]] std::expected<std::vector<Page>, DocumentError> extract_docx(
    const std::filesystem::path& path, std::uint64_t max_size_mb = config::DocumentsConfig{}.max_size_mb);

// The walk over the main document part; fails only with "DOCX XML parse error".
[[nodiscard]] std::expected<std::vector<Page>, DocumentError> parse_document_xml(std::string_view xml);

}  // namespace orvek::documents::docx
