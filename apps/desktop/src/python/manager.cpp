// The Python engine manager. Tested by tests/python/manager_test.cpp.
#include "python/manager.h"

#include <fmt/format.h>

#include "models/download.h"
#include "orvek/protocol/protocol.h"
#include "python/install.h"
#include "utils/runtime_paths.h"
#include "worker/log.h"

namespace orvek::python {
namespace {

namespace fs = std::filesystem;
using spdlog::level::level_enum;

constexpr worker::WorkerKind kPythonWorker{"python", kManagerTarget, "failed to poll python process", "ai_engine"};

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
    worker::detail::log_event(kManagerTarget, level_enum::debug, "python engine already running");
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
  worker::detail::log_event(kManagerTarget, level_enum::info, "starting python AI engine",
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
  worker::Json empty = worker::Json::object();
  const auto limit = static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::seconds>(handshake_limit).count());
  auto reply = co_await greeter->request_with_timeout("ping", std::move(empty), limit);
  if (!reply || !reply->success) {
    std::string why = !reply ? reply.error() : reply->error ? reply->error->message : std::string("ping failed");
    std::string message = fmt::format("python worker handshake failed: {}", why);
    std::string failure = co_await fail_current_spawn(std::move(message));
    co_return std::unexpected(std::move(failure));
  }
  co_return Result{};
}

runtime::Task<std::string> PythonManager::fail_current_spawn(std::string message) {
  client.reset();
  if (auto old = std::exchange(child, std::nullopt)) {
    old->kill();
    (void)co_await old->wait();
    (void)co_await old->wait();
  }
  // The process is gone: its last standard-error lines are read before the
  // text is made.
  co_await stderr_read_to_end();
  std::string snapshot = co_await worker::stderr_snapshot(stderr_buffer);
  // A client failure text may carry the block already.
  std::string text = message.find(worker::kStderrMarker) != std::string::npos
                         ? std::move(message)
                         : worker::with_stderr_suffix(std::move(message), snapshot);
  last_error = text;
  co_return text;
}

runtime::Task<worker::ClientOrError> PythonManager::ensure_started() {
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
    worker::Json empty = worker::Json::object();
    auto reply = co_await c->request_with_timeout("shutdown", std::move(empty), c->default_timeout());
    if (!reply)
      worker::detail::log_event(kManagerTarget, level_enum::warn, "graceful shutdown request failed; killing process",
                                {{"error", reply.error()}});
    else
      worker::detail::log_event(kManagerTarget, level_enum::info, "python worker acknowledged shutdown");
  }
  if (auto old = std::exchange(child, std::nullopt)) {
    worker::detail::log_event(kManagerTarget, level_enum::info, "stopping python AI engine");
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

runtime::Task<worker::Reply> PythonManager::call(std::string action, worker::Json payload) {
  if (!client) co_return std::unexpected(worker_not_running_error(last_error));
  auto c = client;
  co_return co_await c->request_with_timeout(std::move(action), std::move(payload), c->default_timeout());
}

worker::WatchdogPolicy PythonManager::watchdog_policy(std::chrono::milliseconds period) {
  return worker::WatchdogPolicy{
      .period = period,
      // The period is short: a fixed pause after each check is enough, and
      // a slow restart is not followed by a burst of checks.
      .ticks = worker::WatchdogPolicy::Ticks::PauseBeforeEach,
      // Whether the engine is needed is its callers' business, not the
      // routing's: a started engine is watched whatever [zorvin] says.
      .watching = [](const WorkerProcess& w) { return w.child.has_value(); },
      // Asked twice a second: a failed query is asked again at the next
      // check rather than logged each time.
      .exit_query = worker::WatchdogPolicy::ExitQuery::QuietPoll,
      .exit_text = "python worker exited unexpectedly",
      // The waiters get this text: the same 3-line tail as their other
      // failure texts.
      .stderr_lines = worker::WatchdogPolicy::StderrLines::Snapshot,
      // The engine's output need not close with its process (the start
      // command may leave a child of it holding the pipe open), so its
      // waiters are failed here, within one period of the exit.
      .fail_waiters = true,
      // Calls to the engine hold its lock: it is given up once the exit is
      // recorded, so they fail at once instead of waiting behind the
      // restart's handshake, and a start a caller makes meanwhile is kept.
      .hold_lock_across_restart = false,
      .exit_log = "python worker exited unexpectedly",
      .already_running_log = "python worker already running; skip watchdog restart",
      .restarting_log = "auto-restarting python worker",
      .restart_failed_log = "failed to auto-restart python worker",
      .restarted_log = "python worker restarted successfully",
  };
}

void PythonManager::ensure_watchdog(Handle manager, const runtime::Executor& ex, std::chrono::milliseconds period) {
  watch(std::move(manager), ex, watchdog_policy(period));
}

runtime::Task<bool> PythonManager::running_now() {
  // The period plays no part in one check.
  const bool running = co_await check_now(watchdog_policy(std::chrono::milliseconds(500)));
  co_return running;
}

}  // namespace orvek::python
