// Where the configuration lives, and building a validated AppConfig from
// default.toml, the environment's file, user.toml and ORVEK__ overrides.
//
//   auto dir = orvek::config::loader::user_config_dir();   // holds user.toml
//   auto cfg = orvek::config::loader::load();
//   if (!cfg) log(cfg.error().message());   // e.g. "configuration validation failed"
//
// Nothing here writes a file or takes a lock of its own; every load reads the
// files and the environment afresh. Safe to call from several threads.
// Tested by tests/config/loader_test.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "config/app_config.h"
#include "config/config_error.h"

namespace orvek::config::loader {

// The largest configuration file read (default.toml, the environment's file,
// user.toml); zorvin reads the same files with the same bound.
inline constexpr std::uint64_t kMaxConfigFileBytes = std::uint64_t{4} << 20;

// The directory holding the shipped default.toml: ORVEK_CONFIG_DIR (must be a
// directory), the stored runtime paths, beside the executable, or the
// development checkout's config/. Fails with
// "ORVEK_CONFIG_DIR is not a directory: {}" or
// "could not locate config/ directory (set ORVEK_CONFIG_DIR)".
[[nodiscard]] std::expected<std::filesystem::path, ConfigError> config_dir();

// The user's configuration directory (holds user.toml and regex/): ORVEK_USER_CONFIG_DIR
// unchanged, else ORVEK_CONFIG_DIR (must be a directory), else the stored
// runtime paths, else utils::fallback_user_config_dir(). Not created here.
[[nodiscard]] std::expected<std::filesystem::path, ConfigError> user_config_dir();

// ORVEK_ENV, else APP_ENV, else "production" (an empty value counts as set).
[[nodiscard]] std::string resolve_environment();

// Reads, validates and returns a new record. Failure messages (outermost):
// "failed building config from {}", "failed to deserialize application configuration",
// "configuration validation failed", or config_dir()'s own failure.
[[nodiscard]] std::expected<AppConfig, ConfigError> load();

}  // namespace orvek::config::loader
