// What the rule engine takes from the application's configuration and
// runtime paths: the `[regex]` section's five fields and the directories the
// engine resolves its rule folders against.
// Tested by tests/regex/engine_test.cpp.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvek::regex {

// The `[regex]` section, with its defaults.
struct RegexSettings {
  bool enabled = true;
  bool case_sensitive = false;
  bool allow_overlapping = false;
  bool custom_rules = true;
  std::string rules_dir = "./config/regex";
};

// Directories the engine needs, resolved by the configuration code.
struct RegexPaths {
  // Relative rule directories are joined to it.
  std::filesystem::path application_root = ".";
  // The per-user configuration directory (its "regex" folder holds the
  // user's rule files); none when it cannot be determined.
  std::optional<std::filesystem::path> user_config_dir;
  // The configuration directory (the one holding default.toml); none when
  // it cannot be found.
  std::optional<std::filesystem::path> config_dir;
};

}  // namespace orvek::regex
