// WorkerProcess: the state a worker manager keeps of its one worker process,
// shared by the zorvin manager (sidecar/manager.h) and the Python engine
// manager (python/manager.h), which derive from it and add their start,
// handshake and watchdog.
//
//   struct MyManager : python::WorkerProcess {
//     MyManager(config::AppConfig c) : WorkerProcess(std::move(c), kMyWorker) {}
//   };
//   auto spawned = runtime::Child::spawn(cmd, ex);            // piped, kill_when_dropped
//   auto adopted = co_await m.adopt(std::move(*spawned));     // pipes, stderr reader, client
//   if (m.is_running()) ... m.client->request("ping", ...);
//
// Fields (callers hold the manager's lock to use them): `child` (killed when
// dropped while it runs), `config` (used at the next start; callers refresh
// it), `last_error` (last failed start or unexpected exit), `stop_requested`
// (set by whoever stops the worker on purpose: the watchdog leaves it alone),
// `stderr_buffer` (one per manager, cleared at each start) and `client` (the
// current process's client; callers get copies of the handle). `client` is
// never present without `child`.
// Not thread safe by itself: use it only behind its manager's Locked<> handle.
// Tested by tests/python/manager_test.cpp and tests/sidecar/manager_test.cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.h"
#include "python/stderr_ui.h"
#include "python/worker.h"
#include "runtime/runtime.h"

namespace orvek::python {

// What tells one kind of worker from the other in texts and logs.
struct WorkerKind {
  std::string_view name;           // the client's worker name: "sidecar" or "python"
  std::string_view log_target;     // the manager's log target
  std::string_view poll_failure;   // logged when the exit query fails
  std::string_view stderr_target;  // the log target of the worker's standard-error lines
};

class WorkerProcess {
 public:
  WorkerProcess(config::AppConfig config, const WorkerKind& kind);

  std::optional<runtime::Child> child;  // killed when dropped while it runs
  config::AppConfig config;             // used at the next start; callers refresh it
  std::optional<std::string> last_error;
  std::shared_ptr<std::atomic<bool>> stop_requested = std::make_shared<std::atomic<bool>>(false);
  StderrBuffer stderr_buffer = new_stderr_buffer();
  std::shared_ptr<WorkerClient> client;
  // How long a worker that keeps a request waiting may neither answer nor
  // use processor time before it counts as unresponsive.
  std::chrono::milliseconds unresponsive_after{std::chrono::seconds(60)};

  // Whether the process still runs, asked without waiting. A process found
  // exited is dropped with its client; a failed query is logged and counts
  // as not running (both stay). A process that /proc shows dead before it
  // can be reaped, or one out of service, is killed and dropped with its
  // client, as if it had exited.
  [[nodiscard]] bool is_running();

  // Whether the running process is out of service: its output has ended or
  // could not be read, or, after a request timed out, it is stopped ("T" in
  // /proc/<pid>/stat) or has neither answered nor used processor time since
  // the oldest waiting request was written, for unresponsive_after at
  // least. A worker busy with an earlier request uses processor time and
  // is left alone. Logs "worker unresponsive; restarting" (field `worker`)
  // when it is unresponsive.
  [[nodiscard]] bool out_of_service();

  // Takes a freshly spawned process into service: its three pipes
  // ("failed to open {name} stdin", ... when one is missing; the process is
  // then dropped and killed, nothing else changes), the standard-error
  // buffer cleared and its reader started, the client built from
  // ipc.timeout_seconds and ipc.protocol_version, and the process stored as
  // `child` in place of the previous one. The client refuses output lines
  // longer than max_response_line_bytes(documents.max_size_mb).
  [[nodiscard]] runtime::Task<std::expected<void, std::string>> adopt(runtime::Child spawned);

  [[nodiscard]] const WorkerKind& kind() const noexcept { return *kind_; }

 private:
  const WorkerKind* kind_;
};

}  // namespace orvek::python
