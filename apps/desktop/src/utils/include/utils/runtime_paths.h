// The process-wide directories of ORVEK, fixed once at start-up, and the
// fallback searches used before that (beside the executable, the development
// checkout, the user's configuration home).
//
//   orvek::utils::init_runtime_paths(resource_dir, app_config_dir, app_data_dir);
//   auto root = orvek::utils::application_root();   // relative rule dirs go under it
//
// No operation fails: missing directories give none or fall back to "." or
// the temporary-directory fallback. The store is safe for concurrent use.
// Tested by tests/utils/runtime_paths_test.cpp.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace orvek::utils {

struct RuntimePaths {
  std::filesystem::path user_config_dir;            // user.toml, regex/custom.yaml, regex/disabled.yaml
  std::filesystem::path data_root;                  // engine, caches, models, keys
  std::filesystem::path app_root;                   // relative rule and model directories go under it
  std::optional<std::filesystem::path> config_dir;  // holds the shipped default.toml
};

// The name of the file that marks the root of a development checkout.
inline constexpr std::string_view kWorkspaceMarker = "CMakePresets.json";

// Stores the process-wide record (replacing any earlier one).
void init_runtime_paths(const std::optional<std::filesystem::path>& resource_dir,
                        const std::optional<std::filesystem::path>& app_config_dir,
                        const std::optional<std::filesystem::path>& app_data_dir);

// A copy of the stored record, or none before init_runtime_paths.
[[nodiscard]] std::optional<RuntimePaths> runtime_paths();

[[nodiscard]] std::filesystem::path application_root();
[[nodiscard]] std::filesystem::path data_root();

// The configuration shipped beside the running executable, if any.
[[nodiscard]] std::optional<std::filesystem::path> bundled_config_from_exe();

// D/config when D/config/default.toml is a regular file, else D when
// D/default.toml is, else none.
[[nodiscard]] std::optional<std::filesystem::path> find_config_with_defaults(const std::filesystem::path& dir);

// The first directory from `start` upwards that holds an entry named `name`.
[[nodiscard]] std::optional<std::filesystem::path> find_upwards(const std::filesystem::path& start,
                                                                std::string_view name);

// $XDG_CONFIG_HOME/com.ORVEK.app, else $HOME/.config/com.ORVEK.app, else
// <temp>/ORVEK. Not created here.
[[nodiscard]] std::filesystem::path fallback_user_config_dir();

// The desktop application's source folder (apps/desktop of the checkout this
// program was built from), fixed when it is built; the searches for a
// development checkout, its build outputs and its engine start there.
[[nodiscard]] std::filesystem::path build_source_dir();

// The root of the development checkout this program was built from, if it
// still exists.
[[nodiscard]] std::optional<std::filesystem::path> dev_checkout_root();

}  // namespace orvek::utils
