// The shared state of a worker manager. Tested by tests/python/manager_test.cpp
// and tests/sidecar/manager_test.cpp.
#include "python/worker_process.h"

#include "python/log.h"

namespace orvek::python {

using spdlog::level::level_enum;

// Only the address of `kind` is kept, so it must outlive this object.
WorkerProcess::WorkerProcess(config::AppConfig cfg, const WorkerKind& kind) : config(std::move(cfg)), kind_(&kind) {}

// Polls without waiting. An exited worker has its child and client dropped here; a failed poll
// also answers false but keeps both, so the next call polls again.
bool WorkerProcess::is_running() {
  if (!child) return false;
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

runtime::Task<std::expected<void, std::string>> WorkerProcess::adopt(runtime::Child spawned) {
  // Done before any member changes, so a missing pipe leaves the previous state as it was.
  auto pipes = take_worker_pipes(spawned, kind_->name);
  if (!pipes) co_return std::unexpected(pipes.error());
  {
    auto lines = co_await stderr_buffer->lock();
    // Cleared before the new reader starts, so text already held from an earlier worker is not
    // quoted in this one's errors.
    lines->clear();
  }
  auto ex = co_await asio::this_coro::executor;
  runtime::spawn(ex, read_worker_stderr(std::move(pipes->err), stderr_buffer, std::string(kind_->stderr_target)));
  client = WorkerClient::new_named(ex, std::move(pipes->in), std::move(pipes->out), config.ipc.timeout_seconds,
                                   config.ipc.protocol_version, stderr_buffer, std::string(kind_->name));
  child = std::move(spawned);
  co_return std::expected<void, std::string>{};
}

}  // namespace orvek::python
