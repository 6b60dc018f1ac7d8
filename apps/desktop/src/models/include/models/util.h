// Small helpers of the provisioning code (internal).
#pragma once

#include <cerrno>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <orvek/text/text.h>

#include "models/error.h"

namespace orvek::models::detail {

// The system's text for an errno value as an error: "<text> (os error N)".
[[nodiscard]] inline Error os_failure(int err) { return Error(orvek::text::os_error_text(err)); }
[[nodiscard]] inline Error os_failure(const std::error_code& ec) {
  return Error(orvek::text::os_error_text(ec.value()));
}

// The largest registry, manifest or engine file read as text.
inline constexpr std::uint64_t kMaxStateFileBytes = std::uint64_t{16} << 20;

// The file's bytes, opened once (utils/file_read.h: no FIFO, device or file
// over kMaxStateFileBytes) and checked to be UTF-8; failures carry the
// system's text, "not a regular file" or the size and the limit.
[[nodiscard]] std::expected<std::string, Error> read_text_file(const std::filesystem::path& path);

// True when `path` is a regular file (links followed); errors count as no.
[[nodiscard]] bool is_file(const std::filesystem::path& path);

// Creates `dir` with missing parents (0777 before the umask).
[[nodiscard]] std::expected<void, Error> create_dirs(const std::filesystem::path& dir);

// `text` as one plain path component: not empty, not "." or "..", no "/" or NUL.
[[nodiscard]] bool is_plain_file_name(std::string_view text);

// A JSON string literal of `text` (quotes included).
[[nodiscard]] std::string json_text(std::string_view text);

// Path as text for messages and payloads: invalid UTF-8 replaced by U+FFFD.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

}  // namespace orvek::models::detail
