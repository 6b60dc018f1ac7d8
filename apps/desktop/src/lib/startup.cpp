// The setup step and the background start. Tested by tests/lib/startup_test.cpp.
#include "lib/startup.h"

#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <asio/thread_pool.hpp>

#include "config/loader.h"
#include "config/runtime_paths.h"
#include "lib/logging.h"
#include "regex/config_bridge.h"

namespace orvek::lib {
namespace {

constexpr const char* kIdentifier = "com.ORVEK.app";

std::optional<std::filesystem::path> xdg_home(const char* variable, const char* fallback) {
  if (const char* v = std::getenv(variable); v != nullptr && *v == '/') return std::filesystem::path(v);
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
    return std::filesystem::path(home) / fallback;
  return std::nullopt;
}

}  // namespace

bool profile_b(const config::AppConfig& c) {
  using config::SidecarBackend;
  const auto& z = c.zorvin;
  return z.enabled && z.chunking == SidecarBackend::Native && z.fusion == SidecarBackend::Native &&
         z.masking == SidecarBackend::Native && z.gliner == SidecarBackend::Native &&
         z.models == SidecarBackend::Native && z.ocr == SidecarBackend::Native && z.slm == SidecarBackend::Native;
}

SoftStart soft_start_flags(const config::AppConfig& c) { return SoftStart{!profile_b(c), c.zorvin.enabled}; }

commands::AppDirs standard_dirs() {
  commands::AppDirs dirs;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) dirs.resource_dir = exe.parent_path();
  if (auto c = xdg_home("XDG_CONFIG_HOME", ".config")) dirs.config_dir = *c / kIdentifier;
  if (auto d = xdg_home("XDG_DATA_HOME", ".local/share")) dirs.data_dir = *d / kIdentifier;
  return dirs;
}

Setup run_setup(const commands::AppDirs& dirs) {
  utils::init_runtime_paths(dirs.resource_dir, dirs.config_dir, dirs.data_dir);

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
  state->regex = std::make_shared<commands::BlockingLock<regex::RegexEngine>>(regex::engine_at_startup(config.regex));
  return Setup{std::move(state), soft_start_flags(config)};
}

asio::any_io_executor runtime_executor() {
  static asio::thread_pool* pool = new asio::thread_pool(std::max(1u, std::thread::hardware_concurrency()));
  return pool->get_executor();
}

void start_background(const Setup&) {
  // The worker managers' watchdogs and the soft start join here with them.
}

}  // namespace orvek::lib
