// Test hooks of the runtime-path store (internal; tests only).
#pragma once

#include <filesystem>
#include <optional>

namespace orvek::utils::testing {

// Empties the process-wide store, as at process start.
void reset_runtime_paths();
// Replaces the build-time source directory that the development-checkout
// search starts from (empty path: no checkout).
void set_source_dir(std::optional<std::filesystem::path> dir);

// The configuration directory found beside an executable at `exe`, by the
// same candidates as bundled_config_from_exe().
[[nodiscard]] std::optional<std::filesystem::path> bundled_config_for_executable(const std::filesystem::path& exe);

}  // namespace orvek::utils::testing
