// Where the Python engine lives, whether its environment is usable, which
// interpreter runs it and with which environment it starts. Part of the
// manager module: include python/manager.h.
//
//   auto dir = locate_ai_engine_with(config);          // or the "could not locate apps/ai-engine." error
//   auto cmd = build_start_command(*config, *dir, *dir / "main.py");
//   // cmd->program: .venv/bin/python (ready), `uv` with "run" "python", or a discovered python
//   apply_engine_environment(*cmd, *config, *dir);      // the engine's start environment
//
// All are synchronous and keep no state; venv_is_ready and
// build_start_command run a short child program and wait for it, so call
// them through runtime::run_blocking from coroutines. Paths are compared
// component by component. Tested by tests/python/start_command_test.cpp.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "runtime/runtime.h"

namespace orvek::python {

// Appends `path` unless it is empty or already listed.
void push_unique(std::vector<std::filesystem::path>& list, const std::filesystem::path& path);

// True when "main.py" or "pyproject.toml" in `dir` is a regular file.
[[nodiscard]] bool looks_like_engine(const std::filesystem::path& dir);

// Candidate engine directories in order: $ORVEK_AI_ENGINE_DIR and
// desktop.ai_engine_dir (only when they hold an engine; warnings otherwise),
// the installed engine, the development checkouts, beside the program.
// Without a configuration the configuration is loaded for the setting.
[[nodiscard]] std::vector<std::filesystem::path> engine_dir_candidates_with(const config::AppConfig* config);

// The first candidate that holds an engine, canonical when possible.
[[nodiscard]] std::expected<std::filesystem::path, std::string> locate_ai_engine_with(const config::AppConfig* config);

// <engine>/.venv/bin/python (not tested).
[[nodiscard]] std::filesystem::path venv_python_path(const std::filesystem::path& engine_dir);

// True when the environment's interpreter exists and imports dotenv, loguru and pydantic.
[[nodiscard]] bool venv_is_ready(const std::filesystem::path& engine_dir);

// The inherited PATH's entries, then the usual tool directories that exist.
[[nodiscard]] std::vector<std::filesystem::path> path_search_dirs();
// The first regular file called `name` in the search directories.
[[nodiscard]] std::optional<std::filesystem::path> resolve_binary(const std::string& name);
// The search directories joined with ":" (the inherited PATH when one holds ":").
[[nodiscard]] std::string path_env_value();
// The engine directory, its vendored and development protocol packages, then the inherited PYTHONPATH.
[[nodiscard]] std::string pythonpath_for_engine(const std::filesystem::path& engine_dir);

// The interpreter command for the engine: the ready environment, else `uv
// run python`, else a discovered interpreter (failures as listed in
// manager.h). Its environment is ORVEK's without VIRTUAL_ENV, CONDA_PREFIX,
// CONDA_DEFAULT_ENV, CONDA_PYTHON_EXE and PYTHONHOME.
[[nodiscard]] std::expected<runtime::Command, std::string> build_start_command(const config::AppConfig& config,
                                                                               const std::filesystem::path& engine_dir,
                                                                               const std::filesystem::path& entry);

// Sets the engine's start environment on `cmd` (interpreter settings, PATH,
// PYTHONPATH, the removals, models and cache directories, which are created
// when missing, log settings, device, environment name, configuration
// directories, the model hub token when one is found).
void apply_engine_environment(runtime::Command& cmd, const config::AppConfig& config,
                              const std::filesystem::path& engine_dir);

}  // namespace orvek::python
