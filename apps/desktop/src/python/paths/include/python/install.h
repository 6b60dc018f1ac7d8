// Where the optional Python engine and its caches live under the data root,
// and whether a directory holds an engine.
//
//   auto dir = orvek::python::installed_engine_dir();   // <data root>/ai-engine
//   if (orvek::python::engine_is_installed(dir) &&
//       orvek::python::engine_is_packaged_install(dir)) { ... }
//
// None of these keeps state or creates anything: each reads the runtime
// paths (utils/runtime_paths.h) and the file system when called, and none
// fails; an entry that cannot be examined counts as absent. Safe to call
// from any thread. Tested by tests/install/install_paths_test.cpp.
#pragma once

#include <filesystem>
#include <string_view>

#include <orvek/version.h>

namespace orvek::python {

// The file whose presence marks an engine directory as a packaged
// installation, and the content the installer writes into it.
inline constexpr std::string_view kPackagedInstallMarker = ".orvek-packaged-install";
inline constexpr std::string_view kPackagedInstallMarkerContent = "version=" ORVEK_VERSION_TEXT "\n";

// <data root>/ai-engine: the installed engine.
[[nodiscard]] std::filesystem::path installed_engine_dir();
// <data root>/data/models: the data models directory.
[[nodiscard]] std::filesystem::path models_data_dir();
// <data root>/data/cache: the engine's caches ("paddlex", "huggingface").
[[nodiscard]] std::filesystem::path cache_data_dir();

// True when "main.py" or "pyproject.toml" in `dir` is a regular file
// (links followed). The two names are the same test.
[[nodiscard]] bool engine_is_installed(const std::filesystem::path& dir);
[[nodiscard]] bool looks_like_engine_root(const std::filesystem::path& dir);

// True when `dir` holds the packaged-install marker as a regular file, or
// when `dir` is the installed engine directory (compared in canonical form,
// or as given when either cannot be resolved).
[[nodiscard]] bool engine_is_packaged_install(const std::filesystem::path& dir);

}  // namespace orvek::python
