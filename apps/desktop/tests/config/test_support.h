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

#include "utils/runtime_paths_testing.h"

extern char** environ;  // NOLINT: POSIX

namespace orvek::config::test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// A fresh scratch directory, removed at the end of the test; HOME and
// XDG_CONFIG_HOME point inside it, every ORVEK / token / environment-name
// variable is cleared, the runtime paths are empty and no development
// checkout is found.
class IsolatedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orvek_config_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = fs::canonical(tmpl);
    for (char** e = environ; e && *e; ++e) {
      std::string entry(*e);
      const auto eq = entry.find('=');
      std::string name = entry.substr(0, eq);
      saved_[name] = entry.substr(eq + 1);
    }
    std::vector<std::string> clear;
    for (const auto& [name, value] : saved_) {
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
    // Restore the environment as it was.
    std::vector<std::string> now;
    for (char** e = environ; e && *e; ++e) {
      std::string entry(*e);
      now.push_back(entry.substr(0, entry.find('=')));
    }
    for (const auto& name : now) ::unsetenv(name.c_str());
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    utils::testing::reset_runtime_paths();
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }

  static void set_env(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
  static void unset_env(const std::string& name) { ::unsetenv(name.c_str()); }

  [[nodiscard]] const fs::path& root() const { return root_; }

 private:
  fs::path root_;
  fs::path cwd_;
  std::map<std::string, std::string> saved_;
};

}  // namespace orvek::config::test
