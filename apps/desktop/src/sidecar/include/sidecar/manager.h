// NativeSidecarManager: owns the zorvin child process: finds the executable,
// starts it (no arguments, ORVEK's environment plus directories, the
// settings of config/zorvin_fields.h's start road and the hash key's path),
// greets it with "ping", keeps its WorkerClient and standard-error buffer,
// and restarts it from a watchdog when it dies.
//
//   auto mgr = std::make_shared<runtime::Locked<NativeSidecarManager>>(config);
//   NativeSidecarManager::ensure_watchdog(mgr, ex);          // once, at set-up
//   std::shared_ptr<worker::WorkerClient> client;
//   {
//     auto m = co_await mgr->lock();                         // callers hold the lock
//     auto c = co_await m->ensure_started();                 // start + handshake when needed
//     if (!c) co_return fail(c.error());                     // "native Zorvin is disabled in [zorvin]", ...
//     client = *c;
//   }                                                        // release before an ordinary request
//   auto resp = co_await client->request("ping", Json::object());
//
// Failure texts: "zorvin.binary_path not found: {}", "zorvin binary not
// found; …", "failed to spawn zorvin at {}: {os error}", "failed to open
// sidecar stdin|stdout|stderr", "sidecar handshake timed out", "sidecar
// handshake failed: {}"; the watchdog records "native sidecar exited
// unexpectedly" with every buffered standard-error line after the marker.
// Not thread safe by itself: use it only behind its Locked<> handle.
// Tested by tests/sidecar/manager_test.cpp (real zorvin and the stand-in).
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "config/app_config.h"
#include "runtime/runtime.h"
#include "worker/stderr_ui.h"
#include "worker/worker.h"
#include "worker/worker_process.h"

namespace orvek::sidecar {

inline constexpr std::string_view kManagerTarget = "orvek_lib::sidecar::manager";

// Where the zorvin executable is: `zorvin.binary_path` (trimmed; decides
// alone), $ORVEK_ZORVIN, the development build, beside this executable.
[[nodiscard]] std::expected<std::filesystem::path, std::string> locate_sidecar_binary(const config::AppConfig& config);

// Names the file of the installation's hash key (32 raw bytes) for zorvin.
inline constexpr std::string_view kHashKeyFileVariable = "ORVEK_MASKING__HASH_KEY_FILE";

// The absolute path of the installation's hash key file (crypto::kHashKey
// under the data folder), created when missing; none, with a warning logged,
// while there is no data folder or the key cannot be had: zorvin then hashes
// under a key of its own for the life of its process.
[[nodiscard]] std::optional<std::filesystem::path> hash_key_file();

// The command that starts zorvin: no arguments, pipes, killed when dropped,
// ORVEK's environment with the directories, the start-road settings of
// config/zorvin_fields.h (language model, fusion weights and overlap
// threshold) set, and `hash_key` (when there is one) in kHashKeyFileVariable:
// the key's path only, never its bytes.
[[nodiscard]] runtime::Command sidecar_command(const std::filesystem::path& binary, const config::AppConfig& config,
                                               const std::optional<std::filesystem::path>& hash_key);
// The same with hash_key_file().
[[nodiscard]] runtime::Command sidecar_command(const std::filesystem::path& binary, const config::AppConfig& config);

// The fields, is_running and the watchdog come from worker::WorkerProcess;
// its handshake_limit (15 s) bounds the greeting, which itself waits with
// the client's default time-out.
class NativeSidecarManager : public worker::WorkerProcess {
 public:
  using Handle = std::shared_ptr<runtime::Locked<NativeSidecarManager>>;

  explicit NativeSidecarManager(config::AppConfig config);

  // Starts zorvin unless it runs with a client; includes the handshake.
  [[nodiscard]] runtime::Task<Result> start() override;
  // The client of the running zorvin, started first when needed.
  [[nodiscard]] runtime::Task<worker::ClientOrError> ensure_started();
  // Records a failed start (client and process dropped) and returns its text.
  std::string fail_spawn(std::string message);
  // The restart a caller makes itself (settings changed): "shutdown", kill
  // and reap the process, start again; the watchdog does not report the end.
  [[nodiscard]] runtime::Task<Result> restart();

  // Starts the watchdog task on `ex` (WorkerProcess::watch): every `period`
  // (first tick at once, missed ticks caught up), a process found dead is
  // recorded and, with ipc.restart_worker, started again under the lock;
  // its waiting requests are left to the client's reader.
  static void ensure_watchdog(Handle manager, const runtime::Executor& ex,
                              std::chrono::milliseconds period = std::chrono::seconds(5));
  // Whether zorvin runs, as a status call asks: one found gone is handled
  // as the watchdog handles it (exit text in last_error, restarted with
  // ipc.restart_worker), so status calls alone bring it back.
  [[nodiscard]] runtime::Task<bool> running_now();

 private:
  [[nodiscard]] static worker::WatchdogPolicy watchdog_policy(std::chrono::milliseconds period);
};

}  // namespace orvek::sidecar
