// The engine runtime and model commands: "python_status" (is the worker that
// serves the models running, and which model files does it report),
// "bootstrap_ai_runtime" (the first-run step: reload the configuration,
// install or complete the Python engine and restart it when it is needed,
// then fetch the "ocr" and "gliner" files), "ensure_models" (fetch named
// model files, here or through the Python engine, as [zorvin] models says),
// and "cleanup_temps" (the Python engine's temporary files; answered here
// under Profile B, where a clean-up of no one document empties the shell's
// private temporary folder). They talk to the managers and to provisioning directly,
// not through the gateway, except cleanup_temps (the gateway's Python path).
//
//   python_status  -> {"running":true,"pid":null,"engine_path":"zorvin",
//                      "engine_installed":true,"models":[{"name":"ocr","state":"AVAILABLE"}]}
//   ensure_models {"names":["slm"]} -> the worker's (or the host run's) reply envelope
//   bootstrap_ai_runtime -> the status above, or "One or more required models failed to download"
//
// Events: "models_download_progress" {stage, message} ("starting", then
// "done" or "failed") around a request to the Python engine, one event per
// engine progress line in between (models_download_progress_hook), and the
// host run's own; "ai_engine_install_progress" from the engine installation.
// Blocking work (configuration load, installation, host downloads) runs on
// the blocking pool; locks are taken one at a time.
// Entered in the command table (table.cpp). Tested by
// tests/commands/runtime_commands_test.cpp.
#pragma once

#include <cstdint>

#include "commands/commands.h"
#include "python/worker.h"

namespace orvek::commands {

inline constexpr std::string_view kModelsProgressEvent = "models_download_progress";
inline constexpr std::uint64_t kModelsEnsureTimeoutSecs = 3600;
// Log events of these commands.
inline constexpr std::string_view kRuntimeCommandsTarget = "orvek_lib::commands";

asio::awaitable<Answer> python_status(Context& ctx, const Args& args);
asio::awaitable<Answer> bootstrap_ai_runtime(Context& ctx, const Args& args);
asio::awaitable<Answer> ensure_models(Context& ctx, const Args& args);
asio::awaitable<Answer> cleanup_temps(Context& ctx, const Args& args);

// The callback for WorkerClient::set_progress_hook that turns each engine
// progress line into "models_download_progress" {stage, message, name,
// bytes_done, bytes_total, percent}: stage and name default to
// "downloading" and "model", message is "Downloading NAME…" or
// "Downloading NAME… 43%". Keeps a reference to `app`, which must outlive
// the hook's installation.
[[nodiscard]] python::ProgressHook models_download_progress_hook(AppHandle& app);

}  // namespace orvek::commands
