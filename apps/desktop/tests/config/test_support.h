// Shared helpers of the configuration tests: a scratch directory, an
// environment that holds only what a test sets (no real token, home or
// configuration is ever read), and small file helpers.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvek/testkit/testkit.h>

#include "utils/runtime_paths_testing.h"

namespace orvek::config::test {

namespace fs = std::filesystem;

using orvek::testkit::read_file;
using orvek::testkit::write_file;

// A fresh scratch directory, removed at the end of the test; HOME and
// XDG_CONFIG_HOME point inside it, every ORVEK / token / environment-name
// variable is cleared, the runtime paths are empty and no development
// checkout is found.
class IsolatedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace("orvek-config-test");
    root_ = scratch_->path();
    saved_.emplace();
    std::vector<std::string> clear;
    for (const auto& [name, value] : saved_->saved()) {
      std::string lower;
      for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      if (lower.rfind("orvek", 0) == 0 || name == "APP_ENV" || name == "HF_TOKEN" || name == "HUGGING_FACE_HUB_TOKEN" ||
          name == "HOME" || name == "XDG_CONFIG_HOME") {
        clear.push_back(name);
      }
    }
    for (const auto& name : clear) ::unsetenv(name.c_str());
    set_env("HOME", (root_ / "home").string());
    set_env("XDG_CONFIG_HOME", (root_ / "xdg").string());
    utils::testing::reset_runtime_paths();
    utils::testing::set_source_dir(std::nullopt);
    cwd_ = fs::current_path();
  }

  void TearDown() override {
    fs::current_path(cwd_);
    saved_.reset();  // the environment as it was
    utils::testing::reset_runtime_paths();
    scratch_.reset();
  }

  static void set_env(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
  static void unset_env(const std::string& name) { ::unsetenv(name.c_str()); }

  [[nodiscard]] const fs::path& root() const { return root_; }

 private:
  std::optional<orvek::testkit::ScratchDir> scratch_;
  std::optional<orvek::testkit::SavedEnvironment> saved_;
  fs::path root_;
  fs::path cwd_;
};

}  // namespace orvek::config::test
