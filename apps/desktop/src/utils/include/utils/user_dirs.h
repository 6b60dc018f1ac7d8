// The user's well-known folders (documents, downloads, …) when the desktop
// names none: without a user-dirs file the platform gives no documents or
// downloads folder, and the page still needs one to offer and to grant.
//
//   auto docs = orvek::utils::user_folder(platform_docs, home, "Documents");
//
// No state; only the file system is queried. Thread-safe.
// Tested by tests/utils/user_dirs_test.cpp.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace orvek::utils {

// `platform` when it is given and not empty; else home/`conventional_name`
// when that is a directory (links followed); else `home` itself.
[[nodiscard]] std::filesystem::path user_folder(const std::optional<std::filesystem::path>& platform,
                                                const std::filesystem::path& home, std::string_view conventional_name);

}  // namespace orvek::utils
