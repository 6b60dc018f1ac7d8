// Configuration files meant to stall or crash the service: names that are no
// regular files and oversized files are skipped like unreadable ones.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>
#include <orvek/testkit/testkit.h>

#include "config.h"

namespace fs = std::filesystem;
using zorvin::SidecarConfig;

namespace {

class HostileConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.path();
    fs::create_directories(dir_ / "sys");
    fs::create_directories(dir_ / "user");
    vars_ = {{"ORVEK_CONFIG_DIR", (dir_ / "sys").string()}, {"ORVEK_USER_CONFIG_DIR", (dir_ / "user").string()}};
  }
  SidecarConfig build() const {
    return SidecarConfig::from_env([this](const char* name) -> std::optional<std::string> {
      auto it = vars_.find(name);
      if (it == vars_.end()) return std::nullopt;
      return it->second;
    });
  }
  orvek::testkit::ScratchDir scratch_{"zorvin-hostile-config"};
  fs::path dir_;
  std::map<std::string, std::string> vars_;
};

TEST_F(HostileConfig, FilesThatAreNoFilesOrTooLargeAreSkipped) {
  ASSERT_EQ(::mkfifo((dir_ / "sys/default.toml").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "sys/development.toml");
  scratch_.write("user/user.toml", "[slm]\nenabled = true\n");
  EXPECT_TRUE(build().slm.enabled);

  // A valid file over the size cap contributes nothing.
  scratch_.write("user/user.toml", "[slm]\nenabled = true\n#" + std::string(5u << 20, 'x') + "\n");
  EXPECT_FALSE(build().slm.enabled);
}

// A dotted key or table header of 50,000 parts would overflow the parser's
// stack: the file counts as unparsable and the others still apply.
TEST_F(HostileConfig, DeeplyNestedFilesAreSkipped) {
  std::string deep = "a";
  for (int i = 1; i < 50000; ++i) deep += ".a";
  scratch_.write("sys/default.toml", "[slm]\nenabled = true\n" + deep + " = 1\n");
  scratch_.write("sys/development.toml", "[" + deep + "]\n");
  scratch_.write("user/user.toml", "[slm]\nmax_tokens = 77\n");
  const SidecarConfig c = build();
  EXPECT_FALSE(c.slm.enabled);
  EXPECT_EQ(c.slm.max_tokens, 77u);
}

}  // namespace
