// The user's well-known folders. Tested by tests/utils/user_dirs_test.cpp.
#include "utils/user_dirs.h"

#include <system_error>

namespace fs = std::filesystem;

namespace orvek::utils {

fs::path user_folder(const std::optional<fs::path>& platform, const fs::path& home,
                     std::string_view conventional_name) {
  if (platform && !platform->empty()) return *platform;
  const fs::path conventional = home / fs::path(std::string(conventional_name));
  std::error_code ec;
  // The error_code overload does not throw: a missing or unreadable folder counts as no directory.
  // With home /home/u and no /home/u/Documents, the result is /home/u.
  if (fs::is_directory(conventional, ec)) return conventional;
  return home;
}

}  // namespace orvek::utils
