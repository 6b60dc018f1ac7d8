// Small helpers of the provisioning code (internal).
#pragma once

#include <cerrno>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "models/error.h"

namespace orvek::models::detail {

[[nodiscard]] inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

[[nodiscard]] inline std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

[[nodiscard]] inline bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// The system's text for an errno value: "<text> (os error N)".
[[nodiscard]] std::string os_error(int err);
[[nodiscard]] inline Error os_failure(int err) { return Error(os_error(err)); }
[[nodiscard]] inline Error os_failure(const std::error_code& ec) { return Error(os_error(ec.value())); }

// The file's bytes, checked to be UTF-8; failures carry the system's text.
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
