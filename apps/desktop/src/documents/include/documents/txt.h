// Plain-text import: the whole file, its character set detected (a byte-order
// mark wins), decoded with U+FFFD for bad bytes, split into pages at form
// feeds, each page normalised. Tested by tests/documents/txt_test.cpp.
//
//   auto pages = txt::extract_txt("/tmp/notes.txt");
//   // "a\fb" -> pages 1 "a", 2 "b"; "\f\fc" -> one page numbered 3
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "documents/errors.h"
#include "documents/metadata.h"

namespace orvek::documents::txt {

// The file is opened once and read within max_size_mb (the path check's
// limit; the shipped one when not given) from that descriptor (a FIFO,
// device or link put in its place is refused, never waited on). Fails with
// PERMISSION_DENIED "permission denied reading text file", IO_ERROR,
// INVALID_DOCUMENT "path is not a file: {}", FILE_TOO_LARGE, or NO_TEXT_FOUND
// "TXT file contained no text".
[[nodiscard]] std::expected<std::vector<Page>, DocumentError> extract_txt(
    const std::filesystem::path& path, std::uint64_t max_size_mb = config::DocumentsConfig{}.max_size_mb);

// The bytes decoded to UTF-8: UTF-8 / UTF-16LE / UTF-16BE by byte-order mark
// (the mark skipped), else by the detector's guess over all the bytes (which
// knows UTF-16 without a mark by its high bytes, 0x00 or 0x06 for Latin and
// Arabic text).
[[nodiscard]] std::string decode_text(std::string_view bytes);

// Splits at form feeds (none: one part), normalises each part and keeps the
// non-empty ones as text pages numbered by position.
[[nodiscard]] std::vector<Page> pages_from_text(std::string_view text);

}  // namespace orvek::documents::txt
