// Start-up of ORVEK shared by the window and the command-line runner: the
// application's directories, the setup step that builds the five shared
// objects, and the background start of the workers.
//
//   auto setup = orvek::lib::run_setup(orvek::lib::standard_dirs());   // main thread, before any command
//   orvek::lib::start_background(setup);                                // watchdogs, then the soft start
//   commands::Router router(orvek::lib::runtime_executor(), setup.state, app);
//
// run_setup never fails: a configuration that cannot be loaded gives the
// built-in defaults (warning "failed to load configuration; using defaults"),
// rules that cannot be loaded an engine with no rules.
// Tested by tests/lib/startup_test.cpp.
#pragma once

#include <memory>

#include <asio/any_io_executor.hpp>

#include "commands/app_handle.h"
#include "commands/state.h"
#include "config/app_config.h"

namespace orvek::lib {

// Computed once from the configuration the setup loaded.
struct SoftStart {
  bool python = true;   // false exactly under Profile B
  bool sidecar = true;  // zorvin.enabled
};

// Profile B: zorvin enabled and all seven capabilities native.
[[nodiscard]] bool profile_b(const config::AppConfig& config);
[[nodiscard]] SoftStart soft_start_flags(const config::AppConfig& config);

// The directories as the window resolves them: the executable's folder, and
// com.ORVEK.app under the user's configuration and data homes (XDG, else
// ~/.config and ~/.local/share); none where they cannot be resolved.
[[nodiscard]] commands::AppDirs standard_dirs();

struct Setup {
  std::shared_ptr<commands::AppState> state;
  SoftStart soft_start;
};

// Fixes the runtime paths, loads the configuration, logs the start line and
// builds the shared objects in their registration order.
[[nodiscard]] Setup run_setup(const commands::AppDirs& dirs);

// The application's asynchronous runtime: one worker thread per processor,
// created on first use, alive until the process ends.
[[nodiscard]] asio::any_io_executor runtime_executor();

// Starts the workers' watchdogs and the detached soft-start task.
void start_background(const Setup& setup);

}  // namespace orvek::lib
