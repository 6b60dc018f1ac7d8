// Engine location, interpreter choice and the engine's start environment.
// Tested by tests/python/start_command_test.cpp.
#include "python/start_command.h"

#include <fmt/format.h>

#include <cstdlib>
#include <system_error>

#include "config/loader.h"
#include "models/download.h"
#include "models/util.h"
#include "orvek/protocol/protocol.h"
#include "python/install.h"
#include "python/manager.h"
#include "utils/hf_token.h"
#include "utils/runtime_paths.h"
#include "worker/log.h"

namespace orvek::python {
namespace {

namespace fs = std::filesystem;
using spdlog::level::level_enum;

// Finds the engine directory, picks the program that runs its main.py, and fills in the child's
// environment. Candidate directories are listed in order of preference and the first that looks
// like an engine wins. The manager then calls build_start_command, which may run a short probe and
// so blocks, and after it apply_engine_environment on the resulting command. Binary lookup and the
// child's PATH share one directory list. Nothing is cached: variables and the file system are read
// again on each call.
bool directory(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The metadata can be read (links followed).
bool metadata_readable(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

std::optional<fs::path> executable_dir() {
  std::error_code ec;
  // The link leads to the running program on Linux. Where it cannot be read, the caller just
  // leaves out the candidates beside the executable.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

std::vector<std::string> split_colon(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto colon = text.find(':', start);
    // Empty entries are kept: "a::b" gives "a", "" and "b". path_search_dirs loses them later, in
    // push_unique.
    out.emplace_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return out;
}

std::optional<std::string> join_colon(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The list format has no escape for ':', so a directory holding one would be read back as two.
    // Callers get nullopt and choose their own fallback.
    if (parts[i].find(':') != std::string::npos) return std::nullopt;
    if (i) out += ':';
    out += parts[i];
  }
  return out;
}

// An override that is not an engine is dropped here, so the search goes on to the next candidate.
// An empty warning drops it silently.
void add_override(std::vector<fs::path>& out, const std::string& value, std::string_view warning) {
  if (looks_like_engine(value)) {
    push_unique(out, value);
  } else if (!warning.empty()) {
    worker::detail::log_event(kManagerTarget, level_enum::warn, warning, {{"path", value}});
  }
}

// These tie a process to some other Python environment; PYTHONHOME, for one, changes where the
// interpreter looks for its standard library. They must not reach the engine's interpreter.
constexpr const char* kRemovedVariables[] = {"VIRTUAL_ENV", "CONDA_PREFIX", "CONDA_DEFAULT_ENV", "CONDA_PYTHON_EXE",
                                             "PYTHONHOME"};

}  // namespace

// Keeps the first occurrence, and with it the order of preference. Paths are compared as written,
// so two spellings of one directory both stay.
void push_unique(std::vector<fs::path>& list, const fs::path& path) {
  if (path.empty()) return;
  for (const auto& p : list)
    if (p == path) return;
  list.push_back(path);
}

bool looks_like_engine(const fs::path& dir) { return engine_is_installed(dir); }

// Overrides are tested before they enter the list; the other candidates are not, so a caller has
// to test what it takes, as locate_ai_engine_with does. The environment variable comes before the
// configuration, and both before the installed engine.
std::vector<fs::path> engine_dir_candidates_with(const config::AppConfig* config) {
  std::vector<fs::path> out;
  if (const char* env = std::getenv("ORVEK_AI_ENGINE_DIR"); env && orvek::text::is_valid_utf8(env)) {
    std::string trimmed(orvek::text::trim(env));
    if (!trimmed.empty()) add_override(out, trimmed, "ignoring ORVEK_AI_ENGINE_DIR (not a valid AI engine)");
  }
  if (config) {
    if (!config->desktop.ai_engine_dir.empty())
      add_override(out, config->desktop.ai_engine_dir, "ignoring desktop.ai_engine_dir (not a valid AI engine)");
  } else if (auto loaded = config::loader::load()) {
    if (!loaded->desktop.ai_engine_dir.empty()) add_override(out, loaded->desktop.ai_engine_dir, "");
  }
  push_unique(out, utils::data_root() / "ai-engine");
  const fs::path source_dir = utils::build_source_dir();
  if (auto root = utils::find_upwards(source_dir, utils::kWorkspaceMarker))
    push_unique(out, *root / "apps" / "ai-engine");
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec) {
    if (auto root = utils::find_upwards(cwd, utils::kWorkspaceMarker)) push_unique(out, *root / "apps" / "ai-engine");
  }
  if (auto base = executable_dir()) {
    bool ok = true;
    if (base->filename() == "MacOS") {  // an application bundle: <bundle>/Contents/MacOS
      // Steps from the MacOS directory to the one that holds the bundle:
      // /Apps/Demo.app/Contents/MacOS becomes /Apps, and the engine is sought beside the bundle. A
      // path too short to have a bundle in it is passed over.
      fs::path up = base->parent_path().parent_path().parent_path();
      ok = base->parent_path().parent_path().has_relative_path() && !up.empty();
      *base = up;
    }
    if (ok) {
      push_unique(out, *base / "ai-engine");
      push_unique(out, *base / "apps" / "ai-engine");
    }
  }
  push_unique(out, source_dir / ".." / ".." / ".." / "apps" / "ai-engine");
  return out;
}

std::expected<fs::path, std::string> locate_ai_engine_with(const config::AppConfig* config) {
  for (const auto& dir : engine_dir_candidates_with(config)) {
    if (!looks_like_engine(dir)) continue;
    std::error_code ec;
    // The manager makes the engine directory the child's working directory, where a relative path
    // from an override would no longer lead to the engine. The canonical form is absolute; the
    // path as given is used just when it cannot be resolved.
    fs::path canonical = fs::canonical(dir, ec);
    return ec ? dir : canonical;
  }
  return std::unexpected(std::string(
      "could not locate apps/ai-engine. Packaged installers do not include the Python engine. Set "
      "ORVEK_AI_ENGINE_DIR or [desktop].ai_engine_dir in user.toml to your clone's apps/ai-engine, then run `uv "
      "sync` there (or start the development build from the repository root)."));
}

fs::path venv_python_path(const fs::path& engine_dir) { return engine_dir / ".venv" / "bin" / "python"; }

bool venv_is_ready(const fs::path& engine_dir) {
  fs::path python = venv_python_path(engine_dir);
  if (!models::detail::is_file(python)) return false;
  // The interpreter file can exist while its packages are not installed, so it is made to import
  // three of them. A failed import exits non-zero, and the status is the whole answer, as the
  // output is discarded.
  runtime::Command probe(python.string());
  probe.arg("-c").arg("import dotenv, loguru, pydantic").current_dir(engine_dir);
  probe.stdio(runtime::Stdio::Null, runtime::Stdio::Null, runtime::Stdio::Null);
  auto status = runtime::run_to_end(std::move(probe));
  return status && status->success();
}

std::vector<fs::path> path_search_dirs() {
  std::vector<fs::path> dirs;
  if (const char* path = std::getenv("PATH")) {
    // Inherited entries come first and are not checked for existence, so they keep their
    // precedence over the directories added below.
    for (const auto& entry : split_colon(path)) push_unique(dirs, entry);
  }
  auto add_existing = [&](const fs::path& d) {
    if (directory(d)) push_unique(dirs, d);
  };
  // Usual install places, added so that uv or Python can be found when the inherited PATH lacks
  // them.
  for (const char* d : {"/opt/homebrew/bin", "/usr/local/bin", "/opt/local/bin"}) add_existing(d);
  const char* home = std::getenv("HOME");
  // Read just when HOME is not set at all.
  if (!home) home = std::getenv("USERPROFILE");
  if (home) {
    add_existing(fs::path(home) / ".local" / "bin");
    add_existing(fs::path(home) / ".cargo" / "bin");
    add_existing(fs::path(home) / ".uv" / "bin");
  }
  return dirs;
}

std::optional<fs::path> resolve_binary(const std::string& name) {
  for (const auto& dir : path_search_dirs()) {
    fs::path candidate = dir / name;
    if (models::detail::is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string path_env_value() {
  std::vector<std::string> parts;
  for (const auto& d : path_search_dirs()) parts.push_back(d.string());
  // Entries from PATH were split at ':' and cannot contain one, but a home directory can, as in
  // /home/a:b. The inherited PATH is then passed on unchanged.
  if (auto joined = join_colon(parts)) return *joined;
  const char* inherited = std::getenv("PATH");
  return inherited ? inherited : "/usr/bin:/bin";
}

std::string pythonpath_for_engine(const fs::path& engine_dir) {
  std::vector<std::string> parts{engine_dir.string()};
  if (directory(engine_dir / "vendor" / "protocol")) parts.push_back((engine_dir / "vendor" / "protocol").string());
  // In a source checkout the protocol package lies beside the apps directory: /src/apps/ai-engine
  // leads to /src/packages/protocol.
  fs::path grandparent = engine_dir.parent_path().parent_path();
  if (!grandparent.empty() && metadata_readable(grandparent) && directory(grandparent / "packages" / "protocol"))
    parts.push_back((grandparent / "packages" / "protocol").string());
  auto own = join_colon(parts);
  // The manager starts the engine with its directory as the working directory, so "." still names
  // it when its path holds a ':'. The protocol and inherited entries are left out in that case.
  if (!own) return ".";
  // Inherited entries were split at ":", so they join back as they were.
  if (const char* inherited = std::getenv("PYTHONPATH")) return *own + ":" + inherited;
  return *own;
}

// Tries a ready virtualenv, then uv, then the configured interpreter, then one found by name.
// Working directory, pipes and most variables are left to the caller. A failure is returned as
// text meant for the user.
std::expected<runtime::Command, std::string> build_start_command(const config::AppConfig& config,
                                                                 const fs::path& engine_dir, const fs::path& entry) {
  const fs::path venv = venv_python_path(engine_dir);
  // Applied to every command returned here, so these variables are removed even if
  // apply_engine_environment is not called afterwards.
  auto finish = [](runtime::Command cmd) {
    for (const char* name : kRemovedVariables) cmd.remove_env(name);
    return cmd;
  };
  if (venv_is_ready(engine_dir)) {
    worker::detail::log_event(kManagerTarget, level_enum::debug, "using ai-engine virtualenv",
                              {{"python", venv.string()}});
    runtime::Command cmd(venv.string());
    cmd.arg(entry.string());
    return finish(std::move(cmd));
  }
  // An interpreter that exists but failed the probe ends the search, so a half-installed
  // environment is reported instead of being bypassed with another Python. A missing one, or a
  // dangling link, goes on to the choices below.
  if (metadata_readable(venv))
    return std::unexpected(fmt::format(
        "AI engine venv at {} exists but is missing runtime packages (e.g. python-dotenv). Retry first-run setup so "
        "uv sync can finish.",
        venv.string()));
  // Has to stand before the uv and interpreter lookups, which would otherwise start a packaged
  // engine with a Python from outside it.
  if (engine_is_packaged_install(engine_dir))
    return std::unexpected(fmt::format(
        "Packaged AI engine at {} has no ready .venv; re-run first-run setup. System/user/conda Python is not used "
        "for packaged installs.",
        engine_dir.string()));
  std::optional<fs::path> uv;
  // A uv inside the engine directory is preferred to one from the search path.
  for (const char* own : {"bin/uv", "bin/uv.exe", "uv", "uv.exe"}) {
    if (models::detail::is_file(engine_dir / own)) {
      uv = engine_dir / own;
      break;
    }
  }
  if (!uv) uv = resolve_binary("uv");
  // Once uv is found, desktop.python_path is not consulted; that setting counts just when there is
  // no uv.
  if (uv) {
    worker::detail::log_event(kManagerTarget, level_enum::debug, "using uv run to start ai-engine",
                              {{"uv", uv->string()}});
    runtime::Command cmd(uv->string());
    cmd.arg("run").arg("python").arg(entry.string());
    return finish(std::move(cmd));
  }
  std::optional<fs::path> python;
  if (!config.desktop.python_path.empty()) {
    if (metadata_readable(config.desktop.python_path))
      python = fs::path(config.desktop.python_path);
    else
      worker::detail::log_event(kManagerTarget, level_enum::warn,
                                "configured desktop.python_path does not exist; falling back to discovery",
                                {{"path", config.desktop.python_path}});
  }
  // A configured interpreter ends this loop at once. Otherwise the most specific name is tried
  // first, through all search directories, before the next name.
  for (const char* name : {"python3.12", "python3", "python"}) {
    if (python) break;
    python = resolve_binary(name);
  }
  if (!python)
    return std::unexpected(fmt::format(
        "AI engine venv not found at {}; run `uv sync` in apps/ai-engine (or set desktop.python_path)", venv.string()));
  worker::detail::log_event(kManagerTarget, level_enum::warn,
                            "ai-engine .venv missing; starting with discovered python (dependencies may be absent)",
                            {{"python", python->string()}});
  runtime::Command cmd(python->string());
  cmd.arg(entry.string());
  return finish(std::move(cmd));
}

void apply_engine_environment(runtime::Command& cmd, const config::AppConfig& config, const fs::path& engine_dir) {
  // The engine's output goes to a pipe, which Python would otherwise buffer in blocks, holding
  // back short replies.
  cmd.set_env("PYTHONUNBUFFERED", "1");
  cmd.set_env("PYTHONUTF8", "1");
  cmd.set_env("PYTHONIOENCODING", "utf-8");
  cmd.set_env("PATH", path_env_value());
  cmd.set_env("PYTHONPATH", pythonpath_for_engine(engine_dir));
  for (const char* name : kRemovedVariables) cmd.remove_env(name);
  std::error_code ec;
  const fs::path models = models::resolve_models_directory(config);
  // The error-code form keeps a failed creation from throwing; the variables are set either way.
  fs::create_directories(models, ec);
  const std::string models_text = orvek::text::to_valid_utf8(models.string());
  // The manager reads MODEL_PATH back from the command for its start log, so the name must match
  // there.
  cmd.set_env("MODEL_PATH", models_text);
  cmd.set_env("ORVEK_MODELS__DIRECTORY", models_text);
  const fs::path cache = cache_data_dir();
  fs::create_directories(cache / "paddlex", ec);
  fs::create_directories(cache / "huggingface", ec);
  cmd.set_env("HF_HOME", (cache / "huggingface").string());
  // Without this, huggingface_hub would keep its downloads in a "hub" directory below HF_HOME.
  cmd.set_env("HUGGINGFACE_HUB_CACHE", (cache / "huggingface").string());
  cmd.set_env("PADDLE_PDX_CACHE_HOME", (cache / "paddlex").string());
  if (!config.logging.directory.empty()) {
    cmd.set_env("LOG_PATH", config.logging.directory);
    cmd.set_env("ORVEK_LOGGING__DIRECTORY", config.logging.directory);
  }
  cmd.set_env("ORVEK_LOGGING__LEVEL", config.logging.level);
  cmd.set_env("ORVEK_PERFORMANCE__DEVICE", config.performance.device);
  cmd.set_env("ORVEK_ENV", config.app.environment);
  if (auto dir = config::loader::config_dir()) cmd.set_env("ORVEK_CONFIG_DIR", dir->string());
  if (auto dir = config::loader::user_config_dir()) cmd.set_env("ORVEK_USER_CONFIG_DIR", dir->string());
  cmd.set_env("PADDLE_PDX_DISABLE_MODEL_SOURCE_CHECK", "True");
  if (auto token = utils::resolve_hf_token()) {
    // Libraries differ in which of the two names they read, so the token is given under both.
    cmd.set_env("HF_TOKEN", *token);
    cmd.set_env("HUGGING_FACE_HUB_TOKEN", *token);
  }
}

}  // namespace orvek::python
