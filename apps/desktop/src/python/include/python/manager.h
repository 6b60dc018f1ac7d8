// PythonManager: owns the optional Python engine process: locates the engine
// and its interpreter (python/start_command.h), starts it with a prepared
// environment, waits 150 ms, greets it with "ping" (15 seconds), keeps its
// WorkerClient and standard-error buffer, reports its status, stops and
// restarts it, and restarts it from a watchdog (every 500 ms) when it dies.
// The watchdog fails the dead engine's waiting requests itself and gives up
// the lock between recording the exit and restarting.
//
//   auto mgr = std::make_shared<runtime::Locked<PythonManager>>(config);
//   PythonManager::ensure_watchdog(mgr, ex);               // once, at set-up
//   auto m = co_await mgr->lock();                         // callers hold the lock
//   auto client = co_await m->ensure_started();            // start + handshake when needed
//   auto resp = co_await m->call("models_status", Json::object());   // never starts it
//   co_await m->stop();                                    // "shutdown", kill, reap
//
// Failure texts (also kept as last_error, outermost text only):
//   the locate and start-command errors of start_command.h,
//   "AI engine entrypoint not found at {}", "failed to spawn python AI engine
//   process", "failed to open python stdin|stdout|stderr",
//   "python worker exited before becoming ready", "python worker handshake
//   failed: {}" (with the standard-error tail after the marker),
//   "python worker is not running[: {last error}]" from call(),
//   "python worker exited unexpectedly" (with the tail) for waiters of a
//   process the watchdog finds dead.
// Not thread safe by itself: use it only behind its Locked<> handle.
// Tested by tests/python/manager_test.cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.h"
#include "models/status.h"
#include "python/start_command.h"
#include "runtime/runtime.h"
#include "worker/stderr_ui.h"
#include "worker/worker.h"
#include "worker/worker_process.h"

namespace orvek::python {

inline constexpr std::string_view kManagerTarget = "orvek_lib::python::manager";

// "python worker is not running", with ": {last error}" when there is one.
[[nodiscard]] std::string worker_not_running_error(const std::optional<std::string>& last_error);

// The fields, is_running and the watchdog come from WorkerProcess; the
// greeting's time-out is its handshake_limit (15 s, in whole seconds).
class PythonManager : public worker::WorkerProcess {
 public:
  using Handle = std::shared_ptr<runtime::Locked<PythonManager>>;

  explicit PythonManager(config::AppConfig config);
  // The pause before the first check (150 ms).
  std::chrono::milliseconds ready_delay{150};

  [[nodiscard]] runtime::Task<Result> start() override;
  [[nodiscard]] runtime::Task<worker::ClientOrError> ensure_started();
  // running, pid, last_error, engine_path and engine_installed; models empty.
  [[nodiscard]] models::PythonEngineStatus status();
  // "shutdown" (when there is a client), then kill and reap; never fails.
  runtime::Task<void> stop();
  [[nodiscard]] runtime::Task<Result> restart();
  // A request through the current client with its default time-out.
  [[nodiscard]] runtime::Task<worker::Reply> call(std::string action, worker::Json payload);
  // Records a failed start: the text with the standard-error tail, the
  // process killed and reaped; returns the text.
  runtime::Task<std::string> fail_current_spawn(std::string message);

  // The watchdog (WorkerProcess::watch) with the engine's policy.
  static void ensure_watchdog(Handle manager, const runtime::Executor& ex,
                              std::chrono::milliseconds period = std::chrono::milliseconds(500));
  // Whether the engine runs, as a status call asks: one found gone is
  // handled as the watchdog handles it (exit text in last_error, waiters
  // failed, restarted with ipc.restart_worker).
  [[nodiscard]] runtime::Task<bool> running_now();

 private:
  [[nodiscard]] static worker::WatchdogPolicy watchdog_policy(std::chrono::milliseconds period);
  runtime::Task<Result> spawn_worker();
};

}  // namespace orvek::python
