// Path checks shared by the configuration writers and document handling.
// Tested by tests/security/path_security_test.cpp.
#include "security/path_security.h"

namespace orvek::security {

std::string_view message(PathSecurityError error) noexcept {
  switch (error) {
    case PathSecurityError::EmptyPath:
      return "path must not be empty";
    case PathSecurityError::ParentDirectory:
      return "path must not contain '..' components";
  }
  return "path must not contain '..' components";
}

std::expected<void, PathSecurityError> reject_parent_dir_components(std::string_view path) noexcept {
  if (path.empty()) return std::unexpected(PathSecurityError::EmptyPath);
  std::size_t start = 0;
  while (true) {
    const std::size_t sep = path.find_first_of("/\\", start);
    const std::size_t end = sep == std::string_view::npos ? path.size() : sep;
    if (path.substr(start, end - start) == "..") {
      return std::unexpected(PathSecurityError::ParentDirectory);
    }
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  return {};
}

}  // namespace orvek::security
