// The user's well-known folders when the desktop names none.
#include <gtest/gtest.h>
#include <orvek/testkit/testkit.h>

#include <filesystem>

#include "utils/user_dirs.h"

namespace orvek::utils {
namespace {

namespace fs = std::filesystem;

TEST(UserDirs, PlatformThenConventionalFolderThenHome) {
  orvek::testkit::ScratchDir home("orvek-user-dirs");
  fs::create_directories(home / "Downloads");
  orvek::testkit::write_file(home / "Documents", "a file, not a folder");
  fs::create_directory_symlink(home / "Downloads", home / "Bilder");
  struct Case {
    std::optional<fs::path> platform;
    const char* name;
    fs::path expected;
  } cases[] = {
      {fs::path("/srv/docs"), "Documents", "/srv/docs"},  // the desktop's answer wins, as given
      {fs::path(), "Downloads", home / "Downloads"},      // an empty answer counts as none
      {std::nullopt, "Downloads", home / "Downloads"},
      {std::nullopt, "Documents", home.path()},   // not a folder: the home itself
      {std::nullopt, "Desktop", home.path()},     // missing
      {std::nullopt, "Bilder", home / "Bilder"},  // a link to a folder counts
  };
  for (const auto& c : cases) EXPECT_EQ(user_folder(c.platform, home.path(), c.name), c.expected) << c.name;
}

}  // namespace
}  // namespace orvek::utils
