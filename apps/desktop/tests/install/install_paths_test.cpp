// The provisioning directories under the data root and the engine tests.
#include <gtest/gtest.h>

#include <unistd.h>

#include "config/test_support.h"
#include "python/install.h"
#include "utils/runtime_paths.h"

namespace orvek::python {
namespace {

namespace fs = std::filesystem;
using config::test::write_file;

class InstallPaths : public config::test::IsolatedTest {
 protected:
  void SetUp() override {
    IsolatedTest::SetUp();
    data_ = root() / "data-root";
    utils::init_runtime_paths(root() / "app", root() / "user", data_);
  }
  fs::path data_;
};

TEST_F(InstallPaths, DirectoriesLieUnderTheDataRootAndAreNotCreated) {
  EXPECT_EQ(installed_engine_dir(), data_ / "ai-engine");
  EXPECT_EQ(models_data_dir(), data_ / "data" / "models");
  EXPECT_EQ(cache_data_dir(), data_ / "data" / "cache");
  EXPECT_FALSE(fs::exists(data_));
}

TEST_F(InstallPaths, EngineRootNeedsMainOrProjectAsRegularFile) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // created as regular files
    bool dir_entry;                  // "main.py" made a directory instead
    bool expected;
  };
  const Case cases[] = {
      {"empty", {}, false, false},
      {"main only", {"main.py"}, false, true},
      {"project only", {"pyproject.toml"}, false, true},
      {"other files", {"uv.lock", "README.md"}, false, false},
      {"main.py is a directory", {}, true, false},
  };
  for (const auto& c : cases) {
    const fs::path dir = root() / "engines" / c.name;
    fs::create_directories(dir);
    for (const auto& f : c.files) write_file(dir / f, "x");
    if (c.dir_entry) fs::create_directories(dir / "main.py");
    EXPECT_EQ(engine_is_installed(dir), c.expected) << c.name;
    EXPECT_EQ(looks_like_engine_root(dir), c.expected) << c.name;
  }
  EXPECT_FALSE(engine_is_installed(root() / "missing"));
}

TEST_F(InstallPaths, LinkedMainCountsWhenItsTargetIsRegular) {
  const fs::path dir = root() / "linked";
  write_file(root() / "real-main.py", "x");
  fs::create_directories(dir);
  fs::create_symlink(root() / "real-main.py", dir / "main.py");
  EXPECT_TRUE(engine_is_installed(dir));
  fs::remove(root() / "real-main.py");
  EXPECT_FALSE(engine_is_installed(dir));
}

TEST_F(InstallPaths, PackagedInstallByMarkerOrByBeingTheInstalledDirectory) {
  // The installed directory counts even without a marker, and even before it exists.
  EXPECT_TRUE(engine_is_packaged_install(installed_engine_dir()));
  fs::create_directories(installed_engine_dir());
  EXPECT_TRUE(engine_is_packaged_install(installed_engine_dir()));
  // Reached through another spelling or a link, it is still the same directory;
  // a spelling that cannot be resolved is compared as written.
  EXPECT_FALSE(engine_is_packaged_install(data_ / "x" / ".." / "ai-engine"));
  fs::create_directories(data_ / "x");
  EXPECT_TRUE(engine_is_packaged_install(data_ / "x" / ".." / "ai-engine"));
  fs::create_directory_symlink(installed_engine_dir(), root() / "link-to-engine");
  EXPECT_TRUE(engine_is_packaged_install(root() / "link-to-engine"));

  const fs::path other = root() / "dev-engine";
  fs::create_directories(other);
  EXPECT_FALSE(engine_is_packaged_install(other));
  write_file(other / std::string(kPackagedInstallMarker), std::string(kPackagedInstallMarkerContent));
  EXPECT_TRUE(engine_is_packaged_install(other));

  // A marker that is a directory is no marker.
  const fs::path odd = root() / "odd-engine";
  fs::create_directories(odd / std::string(kPackagedInstallMarker));
  EXPECT_FALSE(engine_is_packaged_install(odd));
}

}  // namespace
}  // namespace orvek::python
