// WorkerProcess: the skeleton of a worker manager: the state it keeps of its
// one worker process and the watchdog that notices the process's end and
// starts it again. The zorvin manager (sidecar/manager.h) and the Python
// engine manager (python/manager.h) derive from it, add their start and
// handshake, and configure the watchdog with their own WatchdogPolicy.
//
//   struct MyManager : worker::WorkerProcess {
//     MyManager(config::AppConfig c) : WorkerProcess(std::move(c), kMyWorker) {}
//     runtime::Task<Result> start() override;                // spawn, adopt, handshake
//   };
//   auto spawned = runtime::Child::spawn(cmd, ex);            // piped, kill_when_dropped
//   auto adopted = co_await m.adopt(std::move(*spawned));     // pipes, stderr reader, client
//   if (m.is_running()) ... m.client->request("ping", ...);
//   WorkerProcess::watch(handle, ex, kMyWatchdog);            // once, at set-up
//
// Fields (callers hold the manager's lock to use them): `child` (killed when
// dropped while it runs), `config` (used at the next start; callers refresh
// it), `last_error` (last failed start or unexpected exit), `stop_requested`
// (set by whoever stops the worker on purpose: the watchdog leaves it alone),
// `stderr_buffer` (one per manager, cleared at each start), `client` (the
// current process's client; callers get copies of the handle) and
// `handshake_limit` (how long a start waits for the greeting's answer).
// `client` is never present without `child`.
// Not thread safe by itself: use it only behind its manager's Locked<> handle.
// Tested by tests/python/manager_test.cpp and tests/sidecar/manager_test.cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.h"
#include "runtime/runtime.h"
#include "worker/stderr_ui.h"
#include "worker/worker.h"

namespace orvek::worker {

// What tells one kind of worker from the other in texts and logs.
struct WorkerKind {
  std::string_view name;           // the client's worker name: "sidecar" or "python"
  std::string_view log_target;     // the manager's log target
  std::string_view poll_failure;   // logged when the exit query fails
  std::string_view stderr_target;  // the log target of the worker's standard-error lines
};

class WorkerProcess;

// What a manager's ensure_started() gives: the running worker's client, or
// why it could not be started.
using ClientOrError = std::expected<std::shared_ptr<WorkerClient>, std::string>;

// How a manager's watchdog treats its worker. The two managers differ in
// each of these; their policies say why at each field.
struct WatchdogPolicy {
  std::chrono::milliseconds period{};
  enum class Ticks {
    // An interval timer whose first tick fires at once; ticks missed while
    // a check runs are delivered one after another until it has caught up.
    CatchingUp,
    // A pause of one period before each check, the first included.
    PauseBeforeEach,
  } ticks = Ticks::PauseBeforeEach;
  // Whether the process is watched at all on this tick (besides
  // `stop_requested`, which always leaves it alone); none: while there is
  // a `child`.
  bool (*watching)(const WorkerProcess&) = nullptr;
  enum class ExitQuery {
    // is_running(): an exited process is let go with its client at once; a
    // failed query is logged and counts as an exit.
    IsRunning,
    // out_of_service(), else a poll without waiting; a failed query counts
    // as running, without a log line. The exit handling lets go of the
    // process and its client.
    QuietPoll,
  } exit_query = ExitQuery::QuietPoll;
  // The unexpected-exit text (also kept as `last_error`), and the
  // standard-error lines that follow it after the marker.
  std::string_view exit_text{};
  enum class StderrLines {
    Snapshot,     // the last 3 (stderr_snapshot), none without text
    AllBuffered,  // every buffered line, up to 40, whenever there is one
  } stderr_lines = StderrLines::Snapshot;
  // Whether the waiting requests are failed at once with the exit text
  // (needs ExitQuery::QuietPoll: is_running() has let go of the client).
  // Otherwise they fail when the client's reader sees the output close.
  bool fail_waiters = false;
  // Whether the lock is kept from the exit handling through the restart.
  // Otherwise it is released in between, and the restart is given up when
  // a stop was requested or someone started the worker meanwhile.
  bool hold_lock_across_restart = false;
  // Log lines under the manager's target; an empty one is not written.
  std::string_view exit_log{};             // error level, when the exit is found
  std::string_view already_running_log{};  // info, a restart given up as started meanwhile
  std::string_view restarting_log{};       // info, before the restart
  std::string_view restart_failed_log{};   // error, with `error`
  std::string_view restarted_log{};        // info, after a successful restart
};

class WorkerProcess {
 public:
  using Result = std::expected<void, std::string>;

  WorkerProcess(config::AppConfig config, const WorkerKind& kind);
  virtual ~WorkerProcess() = default;

  // Starts the worker unless it runs with a client, handshake included;
  // clears `stop_requested`. The watchdog restarts through it.
  [[nodiscard]] virtual runtime::Task<Result> start() = 0;

  std::optional<runtime::Child> child;  // killed when dropped while it runs
  config::AppConfig config;             // used at the next start; callers refresh it
  std::optional<std::string> last_error;
  std::shared_ptr<std::atomic<bool>> stop_requested = std::make_shared<std::atomic<bool>>(false);
  StderrBuffer stderr_buffer = new_stderr_buffer();
  // Closed when the current process's standard-error reader has kept its
  // last line in `stderr_buffer`.
  std::optional<runtime::OneshotReceiver<bool>> stderr_ended;
  std::shared_ptr<WorkerClient> client;
  // How long a start waits for the answer to its greeting.
  std::chrono::milliseconds handshake_limit{std::chrono::seconds(15)};
  // How long a worker that keeps a request waiting may neither answer nor
  // use processor time before it counts as unresponsive.
  std::chrono::milliseconds unresponsive_after{std::chrono::seconds(60)};

  // Waits until the standard-error reader has kept the last lines of a
  // process that ended (or was killed), at most `limit`: a failure text
  // made before then could miss the lines the worker wrote as it died.
  [[nodiscard]] runtime::Task<void> stderr_read_to_end(std::chrono::milliseconds limit = std::chrono::seconds(1));

  // Whether the process still runs, asked without waiting. A process found
  // exited is dropped with its client; a failed query is logged and counts
  // as not running (both stay). A process that /proc shows dead before it
  // can be reaped, or one out of service, is killed and dropped with its
  // client, as if it had exited.
  [[nodiscard]] bool is_running();

  // Whether the running process is out of service: its output has ended or
  // could not be read; kTimeoutsInARow of its requests timed out with none
  // answered in time between them, whatever its processor use (a late
  // answer does not count); or, after a request timed out, it is stopped
  // ("T" in /proc/<pid>/stat) or has neither answered nor used processor
  // time since the oldest waiting request was written, for
  // unresponsive_after at least. A worker busy with an earlier request,
  // whose later ones time out fewer times in a row, is left alone. Logs
  // "worker unresponsive; restarting" (field `worker`) when it is
  // unresponsive.
  [[nodiscard]] bool out_of_service();
  static constexpr std::uint32_t kTimeoutsInARow = 3;

  // Takes a freshly spawned process into service: its three pipes
  // ("failed to open {name} stdin", ... when one is missing; the process is
  // then dropped and killed, nothing else changes), the standard-error
  // buffer cleared and its reader started, the client built from
  // ipc.timeout_seconds and ipc.protocol_version, and the process stored as
  // `child` in place of the previous one. The client refuses output lines
  // longer than max_response_line_bytes(documents.max_size_mb).
  [[nodiscard]] runtime::Task<std::expected<void, std::string>> adopt(runtime::Child spawned);

  [[nodiscard]] const WorkerKind& kind() const noexcept { return *kind_; }

  // Starts the watchdog task of the manager behind `manager` on `ex` and
  // returns at once; the task keeps the handle for ever. Each check takes
  // the manager's lock; a process found exited while it was not stopped on
  // purpose is recorded in `last_error` (the exit text) and, with
  // ipc.restart_worker, started again through start(). There is no retry
  // counter: a restart that fails leaves the worker to the next caller.
  // After a successful restart `last_error` keeps why the worker died.
  // The watchdog's check, made now by a caller holding the manager's lock
  // (a status call): a process found gone is recorded and restarted exactly
  // as the watchdog would, so whoever notices an exit first brings the
  // worker back. True when the worker runs with a client afterwards.
  [[nodiscard]] runtime::Task<bool> check_now(const WatchdogPolicy& policy);

  template <std::derived_from<WorkerProcess> M>
  static void watch(std::shared_ptr<runtime::Locked<M>> manager, const runtime::Executor& ex, WatchdogPolicy policy) {
    runtime::spawn(ex, watchdog<M>(std::move(manager), policy));
  }

 private:
  enum class WatchStep { Wait, RestartNow, RestartAfterRelock };

  // One check under the lock: whether the process is found exited and
  // what comes next.
  runtime::Task<WatchStep> watch_check(const WatchdogPolicy& policy);
  // After the lock was taken again: whether the restart is still due.
  bool restart_still_due(const WatchdogPolicy& policy);
  runtime::Task<void> watch_restart(const WatchdogPolicy& policy);

  template <class M>
  static runtime::Task<void> watchdog(std::shared_ptr<runtime::Locked<M>> handle, WatchdogPolicy policy) {
    auto next = runtime::Clock::now();
    for (;;) {
      if (policy.ticks == WatchdogPolicy::Ticks::CatchingUp) {
        co_await runtime::sleep_until(next);
        next += policy.period;
      } else {
        co_await runtime::sleep_for(policy.period);
      }
      bool relock = false;
      {
        auto m = co_await handle->lock();
        WorkerProcess& w = *m;
        const WatchStep step = co_await w.watch_check(policy);
        if (step == WatchStep::RestartNow) co_await w.watch_restart(policy);
        relock = step == WatchStep::RestartAfterRelock;
      }
      if (!relock) continue;
      auto m = co_await handle->lock();
      WorkerProcess& w = *m;
      if (w.restart_still_due(policy)) co_await w.watch_restart(policy);
    }
  }

  const WorkerKind* kind_;
};

}  // namespace orvek::worker
