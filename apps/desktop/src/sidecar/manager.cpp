// The zorvin manager: locating, starting, greeting, watching, restarting.
// Tested by tests/sidecar/manager_test.cpp.
#include "sidecar/manager.h"

#include <fmt/format.h>

#include <cstdlib>
#include <system_error>

#include "config/loader.h"
#include "config/zorvin_fields.h"
#include "crypto/key_store.h"
#include "models/download.h"
#include "orvek/protocol/protocol.h"
#include "utils/runtime_paths.h"
#include "worker/log.h"

namespace orvek::sidecar {
namespace {

namespace fs = std::filesystem;
using spdlog::level::level_enum;

// The service build outputs of the development checkout: the one built with
// this program, then the sanitizer preset's, then the default preset's.
#ifndef ORVEK_BUILD_ZORVIN
#define ORVEK_BUILD_ZORVIN ""
#endif
constexpr const char* kSameBuildOutput = ORVEK_BUILD_ZORVIN;
constexpr const char* kSanitizeOutput = "build/sanitize/zorvin/zorvin";
constexpr const char* kDefaultOutput = "build/default/zorvin/zorvin";
// Set by packaging when the executable is shipped per target triple.
constexpr const char* kTargetTripleVariable = "ORVEK_TARGET_TRIPLE";

constexpr worker::WorkerKind kSidecarWorker{"sidecar", kManagerTarget, "failed to poll native sidecar process",
                                            "zorvin"};

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::optional<fs::path> executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

std::string lenient(const fs::path& p) { return orvek::text::to_valid_utf8(p.string()); }

}  // namespace

std::optional<fs::path> hash_key_file() {
  auto dir = crypto::installation_key_directory();
  if (!dir) {
    worker::detail::log_event(kManagerTarget, level_enum::warn,
                              "no data folder for the hash key; zorvin keys its hashes for this run only", {});
    return std::nullopt;
  }
  auto path = crypto::ensure_key_file(*dir, crypto::kHashKey);
  if (!path) {
    worker::detail::log_event(kManagerTarget, level_enum::warn,
                              "hash key unavailable; zorvin keys its hashes for this run only",
                              {{"error", path.error().message}});
    return std::nullopt;
  }
  return std::move(*path);
}

std::expected<fs::path, std::string> locate_sidecar_binary(const config::AppConfig& config) {
  std::string configured(orvek::text::trim(config.zorvin.binary_path));
  if (!configured.empty()) {
    if (regular_file(configured)) return fs::path(configured);
    return std::unexpected(fmt::format("zorvin.binary_path not found: {}", configured));
  }
  if (const char* env = std::getenv("ORVEK_ZORVIN"); env && *env && regular_file(env)) return fs::path(env);

  const fs::path source_dir = utils::build_source_dir();
  std::vector<fs::path> candidates;
  if (auto root = utils::find_upwards(source_dir, utils::kWorkspaceMarker)) {
    if (*kSameBuildOutput != '\0') candidates.push_back(kSameBuildOutput);
    candidates.push_back(*root / kSanitizeOutput);
    candidates.push_back(*root / kDefaultOutput);
  }
  candidates.push_back(source_dir / ".." / ".." / ".." / kSanitizeOutput);
  if (auto dir = executable_dir()) {
    candidates.push_back(*dir / "zorvin");
    if (const char* triple = std::getenv(kTargetTripleVariable))
      candidates.push_back(*dir / fmt::format("zorvin-{}", triple));
  }
  std::error_code ec;
  if (fs::is_directory(source_dir / "binaries", ec)) {
    for (const auto& entry : fs::directory_iterator(source_dir / "binaries", ec)) {
      if (orvek::text::to_valid_utf8(entry.path().filename().string()).starts_with("zorvin"))
        candidates.push_back(entry.path());
    }
  }
  for (const auto& candidate : candidates) {
    if (!regular_file(candidate)) continue;
    std::error_code canon_ec;
    fs::path canonical = fs::canonical(candidate, canon_ec);
    return canon_ec ? candidate : canonical;
  }
  return std::unexpected(std::string(
      "zorvin binary not found; build it in the development checkout (cmake --build --preset default --target "
      "zorvin), or run `bash scripts/run.sh`, or set [zorvin].binary_path / ORVEK_ZORVIN"));
}

runtime::Command sidecar_command(const fs::path& binary, const config::AppConfig& config) {
  return sidecar_command(binary, config, hash_key_file());
}

runtime::Command sidecar_command(const fs::path& binary, const config::AppConfig& config,
                                 const std::optional<fs::path>& hash_key) {
  runtime::Command cmd(binary.string());
  cmd.stdio(runtime::Stdio::Piped, runtime::Stdio::Piped, runtime::Stdio::Piped).kill_when_dropped();
  if (auto dir = config::loader::config_dir()) cmd.set_env("ORVEK_CONFIG_DIR", dir->string());
  if (auto dir = config::loader::user_config_dir()) cmd.set_env("ORVEK_USER_CONFIG_DIR", dir->string());
  cmd.set_env("ORVEK_ENV", config.app.environment);
  const fs::path models = models::resolve_models_directory(config);
  cmd.set_env("MODEL_PATH", lenient(models));
  cmd.set_env("ORVEK_MODELS__DIRECTORY", lenient(models));
  cmd.set_env("ORVEK_GLINER_MODEL_DIR", lenient(models / "gliner"));
  cmd.set_env("RAPIDOCR_MODEL_DIR", lenient(models / "ocr"));
  cmd.set_env("ORVEK_MODELS__SLM__PATH", lenient(models / "slm"));
  cmd.set_env("ORVEK_SLM_MODEL_DIR", lenient(models / "slm"));
  // The language-model and fusion settings zorvin reads from here only.
  for (const auto& [variable, value] : config::start_environment(config)) cmd.set_env(std::string(variable), value);
  // Only the key file's path: zorvin reads the key itself.
  if (hash_key) cmd.set_env(std::string(kHashKeyFileVariable), hash_key->string());
  return cmd;
}

NativeSidecarManager::NativeSidecarManager(config::AppConfig cfg) : WorkerProcess(std::move(cfg), kSidecarWorker) {}

std::string NativeSidecarManager::fail_spawn(std::string message) {
  last_error = message;
  client.reset();
  child.reset();  // kills a process that still runs; reaped in the background
  return message;
}

runtime::Task<NativeSidecarManager::Result> NativeSidecarManager::start() {
  if (is_running() && client) co_return Result{};
  stop_requested->exchange(false);
  auto binary = locate_sidecar_binary(config);
  if (!binary) co_return std::unexpected(binary.error());
  // Made once per installation (a write and an fsync): off the runtime's threads.
  auto hash_key = co_await runtime::run_blocking([] { return hash_key_file(); });
  runtime::Command cmd = sidecar_command(*binary, config, hash_key);
  worker::detail::log_event(kManagerTarget, level_enum::info, "starting native Zorvin",
                            {{"binary", lenient(*binary)}, {"models", cmd.env.get("MODEL_PATH").value_or("")}});
  auto ex = co_await asio::this_coro::executor;
  auto spawned = runtime::Child::spawn(cmd, ex);
  if (!spawned)
    co_return std::unexpected(
        fmt::format("failed to spawn zorvin at {}: {}", lenient(*binary), spawned.error().message()));
  auto adopted = co_await adopt(std::move(*spawned));
  if (!adopted) co_return std::unexpected(adopted.error());

  // Handshake: the client's own time-out inside an outer limit. When the
  // limit passes first, the ping's waiter stays behind until the process
  // is gone (the client drops it then).
  auto greeter = client;
  auto [tx, rx] = runtime::oneshot<worker::Reply>();
  runtime::spawn(
      ex,
      [](std::shared_ptr<worker::WorkerClient> c, runtime::OneshotSender<worker::Reply> reply) -> runtime::Task<void> {
        worker::Json empty = worker::Json::object();
        auto answer = co_await c->request("ping", std::move(empty));
        reply.send(std::move(answer));
      }(greeter, std::move(tx)));
  auto answer = co_await rx.receive(runtime::Clock::now() + handshake_limit);
  if (answer.status != runtime::RecvStatus::Value)
    co_return std::unexpected(fail_spawn(answer.status == runtime::RecvStatus::TimedOut
                                             ? "sidecar handshake timed out"
                                             : "sidecar handshake failed: IPC response channel closed"));
  worker::Reply& reply = *answer.value;
  if (!reply) co_return std::unexpected(fail_spawn(fmt::format("sidecar handshake failed: {}", reply.error())));
  if (!reply->success)
    co_return std::unexpected(
        fail_spawn(fmt::format("sidecar handshake failed: {}", reply->error ? reply->error->message : "ping failed")));
  last_error.reset();
  co_return Result{};
}

runtime::Task<worker::ClientOrError> NativeSidecarManager::ensure_started() {
  if (!config.zorvin.enabled) co_return std::unexpected(std::string("native Zorvin is disabled in [zorvin]"));
  if (is_running() && client) co_return client;
  auto started = co_await start();
  if (!started) co_return std::unexpected(started.error());
  co_return client;
}

runtime::Task<NativeSidecarManager::Result> NativeSidecarManager::restart() {
  stop_requested->store(true);
  if (auto c = std::exchange(client, nullptr)) {
    worker::Json empty = worker::Json::object();
    (void)co_await c->request("shutdown", std::move(empty));
  }
  if (auto old = std::exchange(child, std::nullopt)) {
    old->kill();
    (void)co_await old->wait();
  }
  co_return co_await start();
}

worker::WatchdogPolicy NativeSidecarManager::watchdog_policy(std::chrono::milliseconds period) {
  return worker::WatchdogPolicy{
      .period = period,
      // A restart can take the handshake's 15 s, three periods: the ticks
      // missed meanwhile fire at once after it, so the restarted zorvin is
      // checked again right away.
      .ticks = worker::WatchdogPolicy::Ticks::CatchingUp,
      // zorvin disabled in [zorvin] is not brought back; without a client
      // there is no started zorvin to watch (a failed restart leaves the
      // watchdog idle until a caller starts it again).
      .watching = [](const worker::WorkerProcess& w) { return w.config.zorvin.enabled && w.client != nullptr; },
      // As every caller asks: a process that cannot be polled is logged
      // and counts as gone, so it is replaced rather than left unwatched
      // for another 5 s.
      .exit_query = worker::WatchdogPolicy::ExitQuery::IsRunning,
      .exit_text = "native sidecar exited unexpectedly",
      // The waiters got the client's 3-line tail already; the recorded exit,
      // which the gateway adds to later request failures, keeps all that
      // zorvin wrote last.
      .stderr_lines = worker::WatchdogPolicy::StderrLines::AllBuffered,
      // zorvin's output closes with its process: the client's reader fails
      // the waiters with its own text.
      .fail_waiters = false,
      // One start at a time, this one: a request for zorvin arriving
      // meanwhile waits for the restarted process rather than make a start
      // of its own.
      .hold_lock_across_restart = true,
      .restarting_log = "auto-restarting native sidecar",
      .restart_failed_log = "failed to auto-restart native sidecar",
  };
}

void NativeSidecarManager::ensure_watchdog(Handle manager, const runtime::Executor& ex,
                                           std::chrono::milliseconds period) {
  watch(std::move(manager), ex, watchdog_policy(period));
}

runtime::Task<bool> NativeSidecarManager::running_now() {
  // The period plays no part in one check.
  const bool running = co_await check_now(watchdog_policy(std::chrono::seconds(5)));
  co_return running;
}

}  // namespace orvek::sidecar
