// The Python engine manager. Tested by tests/python/manager_test.cpp.
#include "python/manager.h"

#include <fmt/format.h>

#include "models/download.h"
#include "orvek/protocol/protocol.h"
#include "python/install.h"
#include "python/log.h"
#include "utils/runtime_paths.h"

namespace orvek::python {
namespace {

namespace fs = std::filesystem;
using spdlog::level::level_enum;

constexpr WorkerKind kPythonWorker{"python", detail::kManagerTarget, "failed to poll python process", "ai_engine"};

struct Prepared {
  runtime::Command command;
  fs::path engine_dir;
  std::string models;
};

// Everything before the spawn touches the file system or runs a short child
// program, so it runs on the blocking pool.
std::expected<Prepared, std::string> prepare(const config::AppConfig& config) {
  auto engine = locate_ai_engine_with(&config);
  if (!engine) return std::unexpected(engine.error());
  fs::path entry = *engine / "main.py";
  std::error_code ec;
  if (!fs::exists(entry, ec))
    return std::unexpected(fmt::format("AI engine entrypoint not found at {}", entry.string()));
  auto cmd = build_start_command(config, *engine, entry);
  if (!cmd) return std::unexpected(cmd.error());
  cmd->current_dir(*engine)
      .stdio(runtime::Stdio::Piped, runtime::Stdio::Piped, runtime::Stdio::Piped)
      .kill_when_dropped();
  apply_engine_environment(*cmd, config, *engine);
  std::string models = cmd->env.get("MODEL_PATH").value_or("");
  return Prepared{std::move(*cmd), *engine, std::move(models)};
}

}  // namespace

std::string worker_not_running_error(const std::optional<std::string>& last_error) {
  if (!last_error || last_error->empty()) return "python worker is not running";
  return fmt::format("python worker is not running: {}", *last_error);
}

PythonManager::PythonManager(config::AppConfig cfg) : WorkerProcess(std::move(cfg), kPythonWorker) {}

runtime::Task<PythonManager::Result> PythonManager::start() {
  if (is_running() && client) {
    detail::log_event(detail::kManagerTarget, level_enum::debug, "python engine already running");
    co_return Result{};
  }
  stop_requested->exchange(false);
  auto spawned = co_await spawn_worker();
  if (!spawned) {
    last_error = spawned.error();
    co_return spawned;
  }
  last_error.reset();
  co_return Result{};
}

runtime::Task<PythonManager::Result> PythonManager::spawn_worker() {
  config::AppConfig cfg = config;
  // Named, not a temporary inside the co_await: g++ 12 destroys such
  // temporaries twice when they own memory.
  auto job = [cfg] { return prepare(cfg); };
  auto prepared = co_await runtime::run_blocking(std::move(job));
  if (!prepared) co_return std::unexpected(prepared.error());
  detail::log_event(detail::kManagerTarget, level_enum::info, "starting python AI engine",
                    {{"engine", prepared->engine_dir.string()}, {"models", prepared->models}});
  auto ex = co_await asio::this_coro::executor;
  auto spawned = runtime::Child::spawn(prepared->command, ex);
  if (!spawned) co_return std::unexpected(std::string("failed to spawn python AI engine process"));
  auto adopted = co_await adopt(std::move(*spawned));
  if (!adopted) co_return std::unexpected(adopted.error());

  co_await runtime::sleep_for(ready_delay);
  // Each co_await stands in a statement of its own: g++ 12 mishandles
  // temporaries around a co_await nested in a larger expression.
  if (!is_running()) {
    std::string failure = co_await fail_current_spawn("python worker exited before becoming ready");
    co_return std::unexpected(std::move(failure));
  }
  auto greeter = client;
  Json empty = Json::object();
  auto reply = co_await greeter->request_with_timeout("ping", std::move(empty), handshake_timeout_secs);
  if (!reply || !reply->success) {
    std::string why = !reply ? reply.error() : reply->error ? reply->error->message : std::string("ping failed");
    std::string message = fmt::format("python worker handshake failed: {}", why);
    std::string failure = co_await fail_current_spawn(std::move(message));
    co_return std::unexpected(std::move(failure));
  }
  co_return Result{};
}

runtime::Task<std::string> PythonManager::fail_current_spawn(std::string message) {
  std::string snapshot = co_await stderr_snapshot(stderr_buffer);
  // A client failure text may carry the block already.
  std::string text = message.find(kStderrMarker) != std::string::npos
                         ? std::move(message)
                         : with_stderr_suffix(std::move(message), snapshot);
  last_error = text;
  client.reset();
  if (auto old = std::exchange(child, std::nullopt)) {
    old->kill();
    (void)co_await old->wait();
    (void)co_await old->wait();
  }
  co_return text;
}

runtime::Task<std::expected<std::shared_ptr<WorkerClient>, std::string>> PythonManager::ensure_started() {
  if (is_running() && client) co_return client;
  auto started = co_await start();
  if (!started) co_return std::unexpected(started.error());
  co_return client;
}

models::PythonEngineStatus PythonManager::status() {
  models::PythonEngineStatus s;
  s.running = is_running();
  if (child) {
    if (auto pid = child->id()) s.pid = static_cast<std::uint32_t>(*pid);
  }
  if (auto engine = locate_ai_engine_with(&config)) {
    s.engine_path = engine->string();
    s.engine_installed = true;
  } else {
    s.engine_installed = engine_is_installed(utils::data_root() / "ai-engine");
  }
  s.last_error = last_error;
  return s;
}

runtime::Task<void> PythonManager::stop() {
  stop_requested->store(true);
  if (auto c = std::exchange(client, nullptr)) {
    Json empty = Json::object();
    auto reply = co_await c->request_with_timeout("shutdown", std::move(empty), c->default_timeout());
    if (!reply)
      detail::log_event(detail::kManagerTarget, level_enum::warn, "graceful shutdown request failed; killing process",
                        {{"error", reply.error()}});
    else
      detail::log_event(detail::kManagerTarget, level_enum::info, "python worker acknowledged shutdown");
  }
  if (auto old = std::exchange(child, std::nullopt)) {
    detail::log_event(detail::kManagerTarget, level_enum::info, "stopping python AI engine");
    old->kill();
    (void)co_await old->wait();
    (void)co_await old->wait();
  }
}

runtime::Task<PythonManager::Result> PythonManager::restart() {
  co_await stop();
  stop_requested->store(false);
  co_return co_await start();
}

runtime::Task<Reply> PythonManager::call(std::string action, Json payload) {
  if (!client) co_return std::unexpected(worker_not_running_error(last_error));
  auto c = client;
  co_return co_await c->request_with_timeout(std::move(action), std::move(payload), c->default_timeout());
}

namespace {

// Unlike zorvin's watchdog, this one fails the waiting requests itself, so
// they end within one period of the exit; it sleeps a fixed period after
// each check instead of catching up missed ticks, and releases the lock
// between the exit handling and the restart.
runtime::Task<void> watchdog(PythonManager::Handle handle, std::chrono::milliseconds period) {
  for (;;) {
    co_await runtime::sleep_for(period);
    bool restart = false;
    {
      auto m = co_await handle->lock();
      if (m->stop_requested->load() || !m->child) continue;
      // A process out of service is handled as one that exited (dropping
      // it below kills it).
      if (!m->out_of_service()) {
        auto polled = m->child->try_wait();
        if (!polled || !*polled) continue;  // running, or the query failed (dropped silently)
      }
      detail::log_event(detail::kManagerTarget, level_enum::err, "python worker exited unexpectedly");
      std::string snapshot = co_await stderr_snapshot(m->stderr_buffer);
      std::string text = with_stderr_suffix("python worker exited unexpectedly", snapshot);
      m->last_error = text;
      if (auto c = std::exchange(m->client, nullptr)) co_await c->fail_all(text);
      m->child.reset();
      restart = m->config.ipc.restart_worker;
    }
    if (!restart) continue;
    auto m = co_await handle->lock();
    if (m->stop_requested->load()) continue;
    if (m->is_running() && m->client) {
      detail::log_event(detail::kManagerTarget, level_enum::info,
                        "python worker already running; skip watchdog restart");
      continue;
    }
    detail::log_event(detail::kManagerTarget, level_enum::info, "auto-restarting python worker");
    auto crash = m->last_error;
    auto started = co_await m->start();
    if (!started) {
      detail::log_event(detail::kManagerTarget, level_enum::err, "failed to auto-restart python worker",
                        {{"error", started.error()}});
    } else {
      m->last_error = std::move(crash);  // why it died stays visible until the next failure
      detail::log_event(detail::kManagerTarget, level_enum::info, "python worker restarted successfully");
    }
  }
}

}  // namespace

void PythonManager::ensure_watchdog(Handle manager, const runtime::Executor& ex, std::chrono::milliseconds period) {
  runtime::spawn(ex, watchdog(std::move(manager), period));
}

}  // namespace orvek::python
