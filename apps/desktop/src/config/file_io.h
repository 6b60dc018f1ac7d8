// Reading a whole file without exceptions (internal).
// Tested through tests/config/loader_test.cpp and user_prefs_test.cpp.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace orvek::config::detail {

// The file's bytes, or the errno of the failing call (a directory gives EISDIR).
[[nodiscard]] std::expected<std::string, int> read_whole_file(const std::filesystem::path& path);

// The system's text for an errno value: "<text> (os error N)".
[[nodiscard]] std::string os_error_text(int err);

}  // namespace orvek::config::detail
