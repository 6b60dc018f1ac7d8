// Checks of a freshly read AppConfig: number ranges, accepted words, lists
// that must not be empty, and configured directories that could lead out of
// the data root. The first failing check gives its fixed message
// ("ipc.timeout_seconds must be >= 1"). The value checks are rows of the
// rule table in checks.cpp, which the writers of user.toml share.
// Tested by tests/config/validator_test.cpp.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "config/app_config.h"
#include "config/config_error.h"

namespace orvek::config {

// Changes nothing; reads the file system only to canonicalise configured
// directories that contain ".." components (against utils::data_root()).
[[nodiscard]] std::expected<void, ConfigError> validate(const AppConfig& config);

// The directory check of one key: empty fails; no ".." component passes at
// once; otherwise the canonical path must stay under the canonical data root.
[[nodiscard]] std::expected<void, ConfigError> validate_relative_path(std::string_view key, std::string_view value,
                                                                      const std::filesystem::path& data_root);

}  // namespace orvek::config
