// The shared state and the watchdog of a worker manager. Tested by tests/python/manager_test.cpp
// and tests/sidecar/manager_test.cpp.
#include "worker/worker_process.h"

#include <fmt/format.h>

#include <fstream>

#include "worker/log.h"

namespace orvek::worker {

using spdlog::level::level_enum;

WorkerProcess::WorkerProcess(config::AppConfig cfg, const WorkerKind& kind) : config(std::move(cfg)), kind_(&kind) {}

namespace {

// The state letter of /proc/<pid>/stat ("R", "S", "T", ...), or none.
std::optional<char> process_state(int pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  // "pid (name) S ...": the name may hold blanks and parentheses.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
  return stat[close + 2];
}

// Less than this counts as no processor time (one scheduler tick).
constexpr std::chrono::milliseconds kIdleCpu{10};

}  // namespace

bool WorkerProcess::out_of_service() {
  if (!child || !client) return false;
  const auto seen = client->liveness();
  // Output that ended or cannot be read: the process has exited, or is
  // of no use, even before its exit can be seen.
  if (seen.reader_ended) return true;
  // Requests that time out one after another serve no one, whatever the
  // worker does meanwhile: spinning, or answering each after its time-out.
  bool unresponsive = seen.timeouts_in_a_row >= kTimeoutsInARow;
  const auto pid = child->id();
  if (!unresponsive && seen.timed_out && pid) {
    unresponsive = process_state(*pid) == 'T';
    if (!unresponsive && seen.waiting_since && seen.cpu_then &&
        runtime::Clock::now() - *seen.waiting_since >= unresponsive_after) {
      const auto cpu_now = client->worker_cpu_time();
      unresponsive = cpu_now && *cpu_now - *seen.cpu_then < kIdleCpu;
    }
  }
  if (unresponsive)
    detail::log_event(kind_->log_target, level_enum::warn, "worker unresponsive; restarting",
                      {{"worker", std::string(kind_->name)}});
  return unresponsive;
}

bool WorkerProcess::is_running() {
  if (!child) return false;
  // A process that has died may not be reapable yet (its other threads are
  // still being torn down) while /proc already shows it dead: it is gone
  // all the same, and a request written to it now would be lost.
  const auto pid = child->id();
  const auto state = pid ? process_state(*pid) : std::nullopt;
  if (state == 'Z' || state == 'X' || out_of_service()) {
    child->kill();
    child.reset();  // reaped in the background
    client.reset();
    return false;
  }
  auto polled = child->try_wait();
  if (!polled) {
    detail::log_event(kind_->log_target, level_enum::warn, kind_->poll_failure, {{"error", polled.error().message()}});
    return false;
  }
  if (!*polled) return true;
  child.reset();
  client.reset();
  return false;
}

runtime::Task<void> WorkerProcess::stderr_read_to_end(std::chrono::milliseconds limit) {
  if (!stderr_ended) co_return;
  // Waited for once: the channel says nothing more afterwards.
  auto ended = std::move(*stderr_ended);
  stderr_ended.reset();
  (void)co_await ended.receive(runtime::Clock::now() + limit);
}

runtime::Task<std::expected<void, std::string>> WorkerProcess::adopt(runtime::Child spawned) {
  auto pipes = take_worker_pipes(spawned, kind_->name);
  if (!pipes) co_return std::unexpected(pipes.error());
  {
    auto lines = co_await stderr_buffer->lock();
    lines->clear();
  }
  auto ex = co_await asio::this_coro::executor;
  auto [ended, ended_rx] = runtime::oneshot<bool>();
  stderr_ended.emplace(std::move(ended_rx));
  runtime::spawn(ex, read_worker_stderr(std::move(pipes->err), stderr_buffer, std::string(kind_->stderr_target),
                                        std::move(ended)));
  client = WorkerClient::new_named(ex, std::move(pipes->in), std::move(pipes->out), config.ipc.timeout_seconds,
                                   config.ipc.protocol_version, stderr_buffer, std::string(kind_->name),
                                   max_response_line_bytes(config.documents.max_size_mb));
  if (auto pid = spawned.id()) client->watch_process(*pid);
  child = std::move(spawned);
  co_return std::expected<void, std::string>{};
}

runtime::Task<WorkerProcess::WatchStep> WorkerProcess::watch_check(const WatchdogPolicy& policy) {
  if (stop_requested->load()) co_return WatchStep::Wait;
  if (policy.watching ? !policy.watching(*this) : !child) co_return WatchStep::Wait;
  bool ended = true;  // the process is gone (not only out of service)
  if (policy.exit_query == WatchdogPolicy::ExitQuery::IsRunning) {
    if (is_running()) co_return WatchStep::Wait;
  } else {
    if (!child) co_return WatchStep::Wait;
    // A process out of service is handled as one that exited (letting go
    // of it below kills it).
    if (out_of_service()) {
      ended = false;
    } else {
      auto polled = child->try_wait();
      if (!polled || !*polled) co_return WatchStep::Wait;
    }
  }
  // The lines a dying worker wrote last are often the ones that tell why.
  if (ended) co_await stderr_read_to_end();
  if (!policy.exit_log.empty()) detail::log_event(kind_->log_target, level_enum::err, policy.exit_log);
  std::string text(policy.exit_text);
  if (policy.stderr_lines == WatchdogPolicy::StderrLines::AllBuffered) {
    auto lines = co_await stderr_buffer->lock();
    if (!lines->empty()) {
      text += kStderrMarker;
      for (std::size_t i = 0; i < lines->size(); ++i) {
        if (i) text += '\n';
        text += (*lines)[i];
      }
    }
  } else {
    std::string snapshot = co_await stderr_snapshot(stderr_buffer);
    text = with_stderr_suffix(std::move(text), snapshot);
  }
  last_error = text;
  if (policy.fail_waiters) {
    if (auto c = std::exchange(client, nullptr)) co_await c->fail_all(text);
  }
  if (policy.exit_query == WatchdogPolicy::ExitQuery::QuietPoll) {
    client.reset();
    child.reset();
  }
  if (!config.ipc.restart_worker) co_return WatchStep::Wait;
  co_return policy.hold_lock_across_restart ? WatchStep::RestartNow : WatchStep::RestartAfterRelock;
}

runtime::Task<bool> WorkerProcess::check_now(const WatchdogPolicy& policy) {
  const WatchStep step = co_await watch_check(policy);
  if (step != WatchStep::Wait && restart_still_due(policy)) co_await watch_restart(policy);
  co_return child.has_value() && client != nullptr;
}

bool WorkerProcess::restart_still_due(const WatchdogPolicy& policy) {
  if (stop_requested->load()) return false;
  if (is_running() && client) {
    if (!policy.already_running_log.empty())
      detail::log_event(kind_->log_target, level_enum::info, policy.already_running_log);
    return false;
  }
  return true;
}

runtime::Task<void> WorkerProcess::watch_restart(const WatchdogPolicy& policy) {
  if (!policy.restarting_log.empty()) detail::log_event(kind_->log_target, level_enum::info, policy.restarting_log);
  auto crash = last_error;
  auto started = co_await start();
  if (!started) {
    if (!policy.restart_failed_log.empty())
      detail::log_event(kind_->log_target, level_enum::err, policy.restart_failed_log, {{"error", started.error()}});
    co_return;
  }
  last_error = std::move(crash);  // why it died stays visible until the next failure
  if (!policy.restarted_log.empty()) detail::log_event(kind_->log_target, level_enum::info, policy.restarted_log);
}

}  // namespace orvek::worker
