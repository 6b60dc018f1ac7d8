// The setup step and the background start. Tested by tests/lib/startup_test.cpp.
#include "lib/startup.h"

#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <asio/thread_pool.hpp>

#include "config/loader.h"
#include "documents/manager.h"
#include "lib/logging.h"
#include "lib/memory_return.h"
#include "python/install.h"
#include "python/manager.h"
#include "python/start_command.h"
#include "regex/config_bridge.h"
#include "runtime/runtime.h"
#include "sidecar/manager.h"
#include "utils/runtime_paths.h"

namespace orvek::lib {
namespace {

// Finds the app's directories, builds the shared application state from the loaded configuration,
// then starts the worker processes in the background. The directories from standard_dirs() go to
// run_setup(), whose Setup holds the state and the flags saying which workers to start.
// start_background() takes that Setup, so it has to come after run_setup(). It puts both watchdogs
// and the soft_start() coroutine on the one executor that runtime_executor() makes at its first
// call. A worker that fails to start is only logged, so the window can open without it.
constexpr const char* kIdentifier = "com.ORVEK.app";

// An empty or relative value counts as unset, as the XDG base directory rules ask. With
// XDG_DATA_HOME unset and HOME=/home/u, the fallback ".local/share" gives /home/u/.local/share.
// Without an absolute HOME either, the result is empty and the caller leaves that directory unset.
std::optional<std::filesystem::path> xdg_home(const char* variable, const char* fallback) {
  if (const char* v = std::getenv(variable); v != nullptr && *v == '/') return std::filesystem::path(v);
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
    return std::filesystem::path(home) / fallback;
  return std::nullopt;
}

}  // namespace

bool profile_b(const config::AppConfig& c) { return c.zorvin.profile_b(); }

// The two flags are independent: Profile B turns the Python start off, and the enabled setting
// alone decides the sidecar. Profile B with enabled false therefore starts neither.
SoftStart soft_start_flags(const config::AppConfig& c) { return SoftStart{!profile_b(c), c.zorvin.enabled}; }

commands::AppDirs standard_dirs() {
  commands::AppDirs dirs;
  std::error_code ec;
  // The link is read with an error_code, so a system without /proc leaves resource_dir unset
  // instead of throwing.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) dirs.resource_dir = exe.parent_path();
  if (auto c = xdg_home("XDG_CONFIG_HOME", ".config")) dirs.config_dir = *c / kIdentifier;
  if (auto d = xdg_home("XDG_DATA_HOME", ".local/share")) dirs.data_dir = *d / kIdentifier;
  return dirs;
}

Setup run_setup(const commands::AppDirs& dirs) {
  // Done before the rest of the setup, because a cap on malloc arenas does not take away arenas
  // that threads have already been given.
  limit_arenas();
  utils::init_runtime_paths(dirs.resource_dir, dirs.config_dir, dirs.data_dir);

  // Stays at its defaults when loading fails, so a broken configuration file costs a warning and
  // not the start of the program.
  config::AppConfig config;
  if (auto loaded = config::loader::load()) {
    config = std::move(*loaded);
  } else {
    spdlog::warn(log_line("failed to load configuration; using defaults", {{"error", loaded.error().message()}}));
  }
  spdlog::info(log_line("ORVEK desktop starting", {{"environment", config.app.environment},
                                                   {"ipc_timeout", std::to_string(config.ipc.timeout_seconds)},
                                                   {"restart_worker", config.ipc.restart_worker ? "true" : "false"},
                                                   {"log_level", config.logging.level}}));

  auto state = std::make_shared<commands::AppState>();
  // Each manager keeps its own copy of the configuration; the shared one is a third.
  state->python = std::make_shared<runtime::Locked<python::PythonManager>>(config);
  state->sidecar = std::make_shared<runtime::Locked<sidecar::NativeSidecarManager>>(config);
  state->config = std::make_shared<runtime::Locked<config::AppConfig>>(config);
  documents::DocumentManager document_manager(config.documents, config.ocr);
  // The flag must be taken before the manager is moved into its lock on the next line. Kept beside
  // the lock in the state, it can be reached without waiting for a running document job to release
  // the manager.
  state->document_cancel = document_manager.cancel_flag();
  state->documents = std::make_shared<runtime::Locked<documents::DocumentManager>>(std::move(document_manager));
  state->regex = std::make_shared<commands::BlockingLock<regex::RegexEngine>>(regex::engine_at_startup(config.regex));
  return Setup{std::move(state), soft_start_flags(config)};
}

asio::any_io_executor runtime_executor() {
  // Alive until the process ends: command and watchdog tasks end with it.
  // At exit its threads are stopped before the statics they use (the logger
  // above all) go: the handler runs before the destructors of statics made
  // earlier, and the logger is made during set-up, before this.
  static runtime::Runtime* rt = [] {
    // Never deleted: the exit handler calls shutdown() instead, so the pointer stays valid for
    // late callers.
    auto* made = new runtime::Runtime();
    std::atexit([] { rt->shutdown(); });
    return made;
  }();
  return rt->executor();
}

namespace {

// The parameters are taken by value because the coroutine outlives the call that spawned it; its
// frame keeps its own handles across each co_await.
runtime::Task<void> soft_start(commands::Shared<python::PythonManager> py,
                               commands::Shared<sidecar::NativeSidecarManager> native, SoftStart flags) {
  if (!flags.python) {
    spdlog::info("python AI engine soft-start skipped (zorvin Profile B is native)");
  } else {
    // This guard lives only in the else block, so the Python lock is released before the sidecar's
    // is awaited and the two are not held together.
    auto m = co_await py->lock();
    // An engine that is not installed yet is a normal first run, so it is logged as information
    // and the sidecar still gets its turn.
    if (!python::locate_ai_engine_with(&m->config)) {
      spdlog::info("AI engine not located yet; waiting for UI bootstrap into " +
                   python::installed_engine_dir().string());
    } else {
      auto started = co_await m->start();
      if (started)
        spdlog::info("python AI engine process started");
      else
        spdlog::warn(log_line("python AI engine not started", {{"error", started.error()}}));
    }
  }
  auto m = co_await native->lock();
  if (!flags.sidecar) co_return;
  auto started = co_await m->start();
  if (started)
    spdlog::info("native Zorvin process started");
  else
    spdlog::warn(log_line("native Zorvin not started", {{"error", started.error()}}));
}

}  // namespace

void start_background(const Setup& setup) {
  auto ex = runtime_executor();
  python::PythonManager::ensure_watchdog(setup.state->python, ex);
  sidecar::NativeSidecarManager::ensure_watchdog(setup.state->sidecar, ex);
  runtime::spawn(ex, soft_start(setup.state->python, setup.state->sidecar, setup.soft_start));
}

}  // namespace orvek::lib
