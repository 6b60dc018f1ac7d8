// Path checks shared by the configuration writers and document handling.
//
//   if (auto ok = orvek::security::reject_parent_dir_components(path); !ok)
//     return fail(orvek::security::message(ok.error()));
//
// Pure text checks: nothing is read from the file system. Thread-safe.
// Tested by tests/security/path_security_test.cpp.
#pragma once

#include <expected>
#include <string_view>

namespace orvek::security {

enum class PathSecurityError {
  EmptyPath,        // "path must not be empty"
  ParentDirectory,  // "path must not contain '..' components"
};

[[nodiscard]] std::string_view message(PathSecurityError error) noexcept;

// Fails for an empty path, and for a path with a piece that is exactly ".."
// when cut at every '/' and every '\' (first and last piece included).
[[nodiscard]] std::expected<void, PathSecurityError> reject_parent_dir_components(
    std::string_view path) noexcept;

}  // namespace orvek::security
