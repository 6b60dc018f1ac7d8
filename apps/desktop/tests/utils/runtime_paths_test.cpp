// Runtime paths: the store, the searches beside the executable and upwards,
// and the fallback user configuration directory.
#include <gtest/gtest.h>

#include "config/test_support.h"
#include "utils/runtime_paths.h"

namespace orvek::utils {
namespace {

namespace fs = std::filesystem;
using config::test::write_file;
using RuntimePathsTest = config::test::IsolatedTest;

// Lays out small directory trees under a scratch root and checks which paths the lookups return.
// The searches are pure questions about the disk, whereas init_runtime_paths fills a store that
// runtime_paths, data_root and application_root read afterwards. Until it is filled, the two roots
// fall back to the development checkout, or to "." when there is none.
TEST_F(RuntimePathsTest, SearchesFindConfigurationAndEntries) {
  const fs::path d = root() / "d";
  write_file(d / "config/default.toml", "");
  EXPECT_EQ(find_config_with_defaults(d), d / "config");
  write_file(root() / "flat/default.toml", "");
  EXPECT_EQ(find_config_with_defaults(root() / "flat"), root() / "flat");
  // A directory called default.toml must not pass for the file, so the name alone is not enough.
  fs::create_directories(root() / "dirdefault/default.toml");
  EXPECT_EQ(find_config_with_defaults(root() / "dirdefault"), std::nullopt);

  write_file(root() / "a/marker", "");
  fs::create_directories(root() / "a/b/c");
  // The walk tries a/b/c, then a/b, then a, where the marker lies; the next line shows that the
  // starting folder itself is tried too.
  EXPECT_EQ(find_upwards(root() / "a/b/c", "marker"), root() / "a");
  EXPECT_EQ(find_upwards(root() / "a", "marker"), root() / "a");
  fs::create_directories(root() / "a/b/c/sub");
  EXPECT_EQ(find_upwards(root() / "a/b/c", "sub"), root() / "a/b/c");  // any kind of entry
  // The link exists but its target does not, and that counts as no entry.
  fs::create_symlink(root() / "nowhere", root() / "a/b/dangling");
  EXPECT_EQ(find_upwards(root() / "a/b/c", "dangling"), std::nullopt);
  EXPECT_EQ(find_upwards(root() / "a/b/c", "no-such-entry-anywhere-7f3a"), std::nullopt);
}

TEST_F(RuntimePathsTest, CandidatesBesideTheExecutable) {
  const fs::path p = root() / "p";
  // Layouts are added from the last choice to the first and stay in place, so each answer proves
  // rank: lib/ORVEK/config yields to bin/_up_, that to bin/resources/config, and that to the
  // executable's own folder. The executable is never created; its path is all the search needs.
  write_file(p / "lib/ORVEK/config/default.toml", "");
  EXPECT_EQ(testing::bundled_config_for_executable(p / "bin/orvek"), p / "lib/ORVEK/config");
  write_file(p / "bin/_up_/default.toml", "");
  EXPECT_EQ(testing::bundled_config_for_executable(p / "bin/orvek"), p / "bin/_up_");
  write_file(p / "bin/resources/config/default.toml", "");
  EXPECT_EQ(testing::bundled_config_for_executable(p / "bin/orvek"), p / "bin/resources/config");
  write_file(p / "bin/default.toml", "");
  EXPECT_EQ(testing::bundled_config_for_executable(p / "bin/orvek"), p / "bin");
  // A separate tree, so the candidates above cannot answer: from App/MacOS the search reaches the
  // sibling Resources folder.
  write_file(root() / "App/Resources/_up_/config/default.toml", "");
  EXPECT_EQ(testing::bundled_config_for_executable(root() / "App/MacOS/orvek"), root() / "App/Resources/_up_/config");
  EXPECT_EQ(testing::bundled_config_for_executable(root() / "empty/bin/orvek"), std::nullopt);
  // This test program has no configuration beside it.
  EXPECT_EQ(bundled_config_from_exe(), std::nullopt);
}

TEST_F(RuntimePathsTest, InitialisationCases) {
  struct Case {
    std::string setup;  // which resource layout
    std::optional<fs::path> config_dir;
    fs::path app_root;
  };
  const fs::path nested = root() / "nested";
  write_file(nested / "config/default.toml", "");
  const fs::path flat = root() / "flat";
  write_file(flat / "default.toml", "");
  const fs::path bare = root() / "bare";
  fs::create_directories(bare);
  // A resource directory named config, given with a trailing separator.
  write_file(root() / "named/config/default.toml", "");
  // The application root is the folder that holds config: "named/config/" gives "named", with the
  // trailing separator kept in config_dir. A flat layout is its own root, and a bare one still
  // gives a root although it has no configuration.
  const Case cases[] = {
      {"named/config/", root() / "named/config/", root() / "named"},
      {"nested", nested / "config", nested},
      {"flat", flat, flat},
      {"bare", std::nullopt, bare},
      {"none", std::nullopt, "."},
  };
  for (const auto& c : cases) {
    std::optional<fs::path> res;
    if (c.setup != "none") res = root() / c.setup;
    // Called again in each round, so a later call must replace the stored paths, including a
    // config_dir that turns back to nullopt.
    init_runtime_paths(res, std::nullopt, std::nullopt);
    const auto paths = runtime_paths();
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->config_dir, c.config_dir) << c.setup;
    EXPECT_EQ(paths->app_root, c.app_root) << c.setup;
    EXPECT_EQ(application_root(), c.app_root);
    EXPECT_EQ(paths->user_config_dir, root() / "xdg/com.ORVEK.app");
    // With no data directory given, data follows the user configuration folder; the explicit pair
    // after the loop shows that the two can differ.
    EXPECT_EQ(paths->data_root, paths->user_config_dir);
  }
  init_runtime_paths(std::nullopt, root() / "conf", root() / "data");
  EXPECT_EQ(runtime_paths()->user_config_dir, root() / "conf");
  EXPECT_EQ(data_root(), root() / "data");
}

TEST_F(RuntimePathsTest, BeforeInitialisation) {
  // Holds only if the store is empty when this test starts, whatever other tests have put there.
  EXPECT_EQ(runtime_paths(), std::nullopt);
  EXPECT_EQ(data_root(), fs::path("."));
  EXPECT_EQ(application_root(), fs::path("."));
  const fs::path checkout = root() / "checkout";
  write_file(checkout / std::string(kWorkspaceMarker), "{}");
  fs::create_directories(checkout / "apps/desktop");
  testing::set_source_dir(checkout / "apps/desktop");
  // Still uninitialised: naming a source folder below the marker is enough to move both roots from
  // "." to the checkout.
  EXPECT_EQ(data_root(), checkout);
  EXPECT_EQ(application_root(), checkout);
  EXPECT_EQ(dev_checkout_root(), checkout);
}

TEST_F(RuntimePathsTest, FallbackUserConfigDir) {
  EXPECT_EQ(fallback_user_config_dir(), root() / "xdg/com.ORVEK.app");
  // An empty variable counts as unset, so the answer moves to .config under HOME.
  set_env("XDG_CONFIG_HOME", "");
  EXPECT_EQ(fallback_user_config_dir(), root() / "home/.config/com.ORVEK.app");
  unset_env("XDG_CONFIG_HOME");
  unset_env("HOME");
  // With neither variable left, the folder is ORVEK in the temporary directory, not com.ORVEK.app.
  EXPECT_EQ(fallback_user_config_dir(), fs::temp_directory_path() / "ORVEK");
  EXPECT_FALSE(fs::exists(root() / "xdg"));  // never created here
}

}  // namespace
}  // namespace orvek::utils
