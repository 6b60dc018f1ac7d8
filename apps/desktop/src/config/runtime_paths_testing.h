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

}  // namespace orvek::utils::testing
