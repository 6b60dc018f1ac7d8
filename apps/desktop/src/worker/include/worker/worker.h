// WorkerClient: the line-protocol client bound to one running worker process
// (zorvin, worker name "sidecar", or the Python engine, "python").
//
//   auto client = WorkerClient::new_named(ex, std::move(*child.take_stdin()),
//                                         std::move(*child.take_stdout()),
//                                         /*default_timeout=*/30, "1.0", stderr_buffer, "sidecar");
//   auto resp = co_await client->request("ping", Json::object());
//   if (!resp) log(resp.error());          // e.g. "IPC request <id> timed out after 30s"
//   else if (!resp->success) ...           // a worker's failure is a normal result
//   client->set_progress_hook([](const Json& line) { ... });   // "kind":"progress" lines
//
// Any number of calls may be outstanding at once from any task; the reader
// task matches each response to its caller by `id`. Request lines never
// interleave (one writer at a time, in the order they asked). Lines asked
// for while the reader hands out a run of answers it read together (their
// callers resumed one after another) are kept and written in one go after
// the run: one wake-up of the worker instead of one per line. The time-out
// starts after the line is written (or kept); 0 waits 1 second. When the worker's
// output ends every waiter fails with "{name} worker exited unexpectedly"
// (or "failed reading {name} stdout: {error}"), followed by the last 3
// standard-error lines after "\n--- worker stderr ---\n" when there are any;
// later calls on that client end by their time-out. Failure texts:
//   "serialize IPC request: {cause}"
//   "broken pipe writing to {name} stdin: {error}"
//   "broken pipe writing newline to {name} stdin: {error}"
//   "IPC response channel closed for request {id}"
//   "IPC request {id} timed out after {n}s"
// Thread safe. Tested by tests/worker/worker_test.cpp.
#pragma once

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "runtime/runtime.h"
#include "worker/protocol.h"
#include "worker/stderr_ui.h"

namespace orvek::worker {

namespace detail {
struct RequestTimeouts;
struct Outgoing;
}  // namespace detail

using Reply = std::expected<IpcResponse, std::string>;
using ProgressHook = std::function<void(const Json&)>;
using PendingTable = std::unordered_map<std::string, runtime::OneshotSender<Reply>>;
using PendingHandle = std::shared_ptr<runtime::Locked<PendingTable>>;

// A standard-output line that is neither progress nor a valid response, as
// it is logged: never its content.
struct InvalidIpcLineSummary {
  std::string error;
  std::string line_hash;  // SipHash-1-3 (keys 0) of the line's bytes and one 0xFF byte, 16 hex digits
  std::uint64_t line_len = 0;
};

[[nodiscard]] InvalidIpcLineSummary summarize_invalid_ipc_line(std::string_view line, std::string_view error);

// The three pipes of a spawned worker. `who` names it in the errors:
// "failed to open {who} stdin" (likewise stdout, stderr).
struct WorkerPipes {
  runtime::PipeWriter in;
  runtime::PipeReader out;
  runtime::PipeReader err;
};
[[nodiscard]] std::expected<WorkerPipes, std::string> take_worker_pipes(runtime::Child& child, std::string_view who);

// The time-out a caller gives a request: whole seconds, as
// request_with_timeout reads them (0, like any value under 1, waits 1
// second), or kDefaultTimeout for the client's default_timeout().
using Timeout = std::optional<std::uint64_t>;
inline constexpr Timeout kDefaultTimeout = std::nullopt;

// The longest standard-output line a client reads: 4 × documents.max_size_mb
// MiB + 64 MiB (a masking answer carries the document's text twice).
[[nodiscard]] std::size_t max_response_line_bytes(std::uint64_t max_size_mb);

class WorkerClient {
 public:
  // Builds the client and starts its reader task on `ex`. Never fails. A
  // default time-out of 0 becomes 1 second. A longer output line than
  // `max_line_bytes` is a read error ("line longer than {n} bytes").
  [[nodiscard]] static std::shared_ptr<WorkerClient> new_named(
      const runtime::Executor& ex, runtime::PipeWriter stdin_pipe, runtime::PipeReader stdout_pipe,
      std::uint64_t default_timeout_secs, std::string protocol_version, StderrBuffer stderr_buffer,
      std::string worker_name, std::size_t max_line_bytes = max_response_line_bytes(500));

  // Sends one request and waits for its response (or the time-out, at least 1 second).
  [[nodiscard]] runtime::Task<Reply> request_with_timeout(std::string action, Json payload, std::uint64_t timeout_secs);
  // request_with_timeout with the default time-out.
  [[nodiscard]] runtime::Task<Reply> request(std::string action, Json payload);

  // Installs, replaces or (with none) removes the progress callback; waits
  // for a callback that is running. The callback runs on the reader task.
  void set_progress_hook(std::optional<ProgressHook> hook);

  // Fails every waiting request of this client with `error`.
  runtime::Task<void> fail_all(std::string error);
  // Fails every waiter of `table` with `error` (used by the reader task).
  static runtime::Task<void> fail_all_pending(PendingHandle table, std::string error);

  // What the client has seen of its worker since its last output line, for
  // the manager's health check.
  struct Liveness {
    bool reader_ended = false;   // the worker's output has ended or could not be read
    bool reader_failed = false;  // the reader ended on a read error (bad bytes, a line too long)
    bool timed_out = false;      // a request timed out since the last output line
    // Requests that timed out since the last one answered in time (a late
    // answer, or any other line, does not end the streak).
    std::uint32_t timeouts_in_a_row = 0;
    // When the first request since the last output line was written (or,
    // when none was, the time-out), and the worker's processor time as read
    // at the first look since (this call's or an earlier one's) or at the
    // first time-out, whichever came first. Reading it costs a system call,
    // so it is not read at every request: a streak of waiting that ends
    // before anyone looks never reads it.
    std::optional<runtime::Clock::time_point> waiting_since;
    std::optional<std::chrono::nanoseconds> cpu_then;
  };
  [[nodiscard]] Liveness liveness() const;
  // Lets the client read the processor time of process `pid` (its worker).
  void watch_process(int pid);
  // The worker's processor time so far; none when unknown.
  [[nodiscard]] std::optional<std::chrono::nanoseconds> worker_cpu_time() const;

  [[nodiscard]] std::uint64_t default_timeout() const noexcept { return default_timeout_; }
  [[nodiscard]] const std::string& worker_name() const noexcept { return worker_name_; }

  struct Hook {
    std::mutex mutex;
    std::optional<ProgressHook> callback;
  };
  struct Health {
    std::atomic<bool> reader_ended{false};
    std::atomic<bool> reader_failed{false};
    std::atomic<bool> watched{false};
    clockid_t cpu_clock{};
    mutable std::mutex mutex;  // guards the fields below
    bool timed_out = false;
    std::uint32_t timeouts_in_a_row = 0;
    std::optional<runtime::Clock::time_point> waiting_since;
    std::optional<std::chrono::nanoseconds> cpu_then;

    [[nodiscard]] std::optional<std::chrono::nanoseconds> cpu_time() const;
    void mark_waiting();  // with the mutex held
    void sample_cpu();    // with the mutex held: cpu_then, once per streak of waiting
    void saw_line();
    void answered_in_time();  // a response reached the request still waiting for it
  };

 private:
  WorkerClient(runtime::PipeWriter stdin_pipe, std::uint64_t default_timeout_secs, std::string protocol_version,
               std::string worker_name);

  std::string protocol_version_;
  std::string worker_name_;
  std::uint64_t default_timeout_;
  std::shared_ptr<detail::Outgoing> stdin_;
  PendingHandle pending_;
  std::shared_ptr<Hook> progress_hook_;
  std::shared_ptr<Health> health_;
  std::shared_ptr<detail::RequestTimeouts> timeouts_;
};

namespace detail {
// One standard-output line (its line end removed) as the reader handles it;
// true when it answered a request still waiting for it.
runtime::Task<bool> handle_response_line(std::string line, const PendingHandle& pending,
                                         const std::shared_ptr<WorkerClient::Hook>& hook);
}  // namespace detail

}  // namespace orvek::worker
