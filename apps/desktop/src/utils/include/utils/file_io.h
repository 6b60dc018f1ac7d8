// Reading a whole file without exceptions (utilities of the desktop areas).
// Tested through tests/config/loader_test.cpp and user_prefs_test.cpp.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvek::utils {

// The file's bytes, or the errno of the failing call (a directory gives EISDIR).
[[nodiscard]] std::expected<std::string, int> read_whole_file(const std::filesystem::path& path);

// Removes the temporary files ".<file_name>.<pid>.<any>.tmp" in `dir` that a
// writer of `file_name` left behind when it was killed mid-write: only those
// whose process no longer runs, and those of this process (the caller holds
// the file's own lock, so none of them is being written). Failures are ignored.
void remove_stale_temp_files(const std::filesystem::path& dir, std::string_view file_name);

}  // namespace orvek::utils
