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
// The entries at the end of this file join the command table (table.cpp).
// Tested by tests/commands/runtime_commands_test.cpp.
#include "groups.h"

#include <cmath>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config/loader.h"
#include "gateway.h"
#include "models/download.h"
#include "models/status.h"
#include "python/engine_install.h"
#include "python/manager.h"
#include "runtime/runtime.h"
#include "sidecar/manager.h"
#include "worker/log.h"

namespace orvek::commands {

// The runtime group's progress event, the time-out of a model fetch through
// the Python engine, and the log target of the runtime commands.
inline constexpr std::string_view kModelsProgressEvent = "models_download_progress";
inline constexpr std::uint64_t kModelsEnsureTimeoutSecs = 3600;
inline constexpr std::string_view kRuntimeCommandsTarget = "orvek_lib::commands";

namespace {

using Json = worker::Json;
using Ordered = nlohmann::ordered_json;
using ClientHandle = std::shared_ptr<worker::WorkerClient>;
using spdlog::level::level_enum;

constexpr const char* kNoWorkers = "engine workers are not available";
constexpr const char* kModelsFailed = "One or more required models failed to download";

const std::vector<std::string>& default_model_names() {
  static const std::vector<std::string> names = {"ocr", "gliner"};
  return names;
}

void emit_stage(AppHandle& app, std::string_view stage, std::string_view message) {
  Ordered payload = Ordered::object();
  payload["stage"] = stage;
  payload["message"] = message;
  (void)app.emit(kModelsProgressEvent, payload);
}

models::EventSink sink_for(AppHandle& app) {
  return [app = &app](std::string_view event, std::string_view payload) {
    (void)app->emit_json(event, std::string(payload));
  };
}

// The model rows of a "models_status" reply; none unless it succeeded with
// a `models` list.
std::vector<models::ModelStatusEntry> model_rows(const worker::Reply& reply) {
  if (!reply || !reply->success || !reply->data) return {};
  return models::parse_model_status_entries(*reply->data);
}

// Removes the progress hook when the request is over, however it ended.
class HookSlot {
 public:
  HookSlot(ClientHandle client, AppHandle& app) : client_(std::move(client)) {
    client_->set_progress_hook(models_download_progress_hook(app));
  }
  ~HookSlot() { client_->set_progress_hook(std::nullopt); }
  HookSlot(const HookSlot&) = delete;
  HookSlot& operator=(const HookSlot&) = delete;

 private:
  ClientHandle client_;
};

// "models_ensure" {"names": [...]} with the hook installed for its duration.
runtime::Task<worker::Reply> request_models_ensure(ClientHandle client, std::vector<std::string> names,
                                                   AppHandle& app) {
  HookSlot slot(client, app);
  Json payload = Json::object();
  payload["names"] = std::move(names);
  auto reply = co_await client->request_with_timeout("models_ensure", std::move(payload), kModelsEnsureTimeoutSecs);
  co_return reply;
}

// The Python engine's client, started first when it does not run.
runtime::Task<std::expected<ClientHandle, std::string>> started_python(const Shared<python::PythonManager>& python) {
  auto m = co_await python->lock();
  auto started = co_await m->ensure_started();
  co_return started;
}

// The failure a model ensure outcome stands for, if any.
std::optional<std::string> model_error(const worker::Reply& outcome) {
  if (!outcome) return outcome.error();
  if (!outcome->success) return outcome->error ? outcome->error->message : std::string("Model download failed");
  if (outcome->data && outcome->data->is_object()) {
    auto rows = outcome->data->find("models");
    if (rows != outcome->data->end() && rows->is_array()) {
      for (const auto& row : *rows) {
        if (!row.is_object()) continue;
        auto state = row.find("state");
        if (state != row.end() && state->is_string() && state->get_ref<const std::string&>() == "FAILED")
          return std::string(kModelsFailed);
      }
    }
  }
  return std::nullopt;
}

// zorvin as the reported worker: no pid, "zorvin" as its path, always installed.
// A status call that finds the worker gone restarts it, as the watchdog would.
runtime::Task<models::PythonEngineStatus> zorvin_status(sidecar::NativeSidecarManager& n) {
  models::PythonEngineStatus s;
  s.running = co_await n.running_now();
  s.pid = std::nullopt;
  s.last_error = n.last_error;
  s.engine_path = "zorvin";
  s.engine_installed = true;
  co_return s;
}

asio::awaitable<bool> python_needed(const Shared<config::AppConfig>& config) {
  auto c = co_await config->lock();
  co_return !c->zorvin.profile_b();
}

runtime::Task<protocol::IpcResponse> ensure_on_host(std::optional<std::vector<std::string>> names,
                                                    config::AppConfig config, AppHandle& app) {
  auto job = [names = std::move(names), config = std::move(config), sink = sink_for(app)]() {
    models::DownloadContext download{sink, nullptr};
    return models::ensure_models_host(names, config, download);
  };
  auto reply = co_await runtime::run_blocking(std::move(job));
  co_return reply;
}

bool complete(const AppState& s) { return s.python && s.sidecar && s.config; }

}  // namespace

worker::ProgressHook models_download_progress_hook(AppHandle& app) {
  return [app = &app](const Json& line) {
    static const Json kEmpty = Json::object();
    const Json* data = &kEmpty;
    if (line.is_object()) {
      auto d = line.find("data");
      if (d != line.end() && d->is_object()) data = &*d;
    }
    auto text_or = [&](const char* key, const char* fallback) {
      auto it = data->find(key);
      return it != data->end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
    };
    auto value_or_null = [&](const char* key) {
      auto it = data->find(key);
      return it != data->end() ? *it : Json(nullptr);
    };
    const std::string stage = text_or("stage", "downloading");
    const std::string name = text_or("name", "model");
    std::optional<double> percent;
    if (auto it = data->find("percent"); it != data->end() && it->is_number()) percent = it->get<double>();

    std::string message = "Downloading " + name + "…";
    if (percent) message += fmt::format(" {:.0f}%", *percent);

    Ordered payload = Ordered::object();
    payload["stage"] = stage;
    payload["message"] = message;
    payload["name"] = name;
    payload["bytes_done"] = value_or_null("bytes_done");
    payload["bytes_total"] = value_or_null("bytes_total");
    if (percent && std::isfinite(*percent))
      payload["percent"] = *percent;
    else
      payload["percent"] = nullptr;
    (void)app->emit(kModelsProgressEvent, payload);
  };
}

asio::awaitable<Answer> python_status(Context& ctx, const Args&) {
  if (!complete(ctx.state)) co_return Answer::error(kNoWorkers);
  const bool needed = co_await python_needed(ctx.state.config);
  if (needed) {
    // The manager stays locked across the request, so a restart in progress
    // is waited for.
    auto m = co_await ctx.state.python->lock();
    (void)co_await m->running_now();
    models::PythonEngineStatus status = m->status();
    if (status.running) {
      auto reply = co_await m->call("models_status", Json::object());
      status.models = model_rows(reply);
    }
    co_return Answer::raw_value(status.to_json());
  }
  models::PythonEngineStatus status;
  ClientHandle client;
  {
    auto n = co_await ctx.state.sidecar->lock();
    status = co_await zorvin_status(*n);
    if (status.running) client = n->client;
  }
  if (client) {
    auto reply = co_await client->request("models_status", Json::object());
    status.models = model_rows(reply);
  }
  co_return Answer::raw_value(status.to_json());
}

asio::awaitable<Answer> ensure_models(Context& ctx, const Args& args) {
  if (!ctx.state.python || !ctx.state.config) co_return Answer::error(kNoWorkers);
  std::optional<std::vector<std::string>> names = args.texts("names");
  config::SidecarBackend backend;
  {
    auto c = co_await ctx.state.config->lock();
    backend = c->zorvin.models;
  }
  if (backend == config::SidecarBackend::Native) {
    config::AppConfig copy;
    {
      auto c = co_await ctx.state.config->lock();
      copy = *c;
    }
    auto reply = co_await ensure_on_host(std::move(names), std::move(copy), ctx.app);
    co_return Answer::envelope(reply);
  }

  auto client = co_await started_python(ctx.state.python);
  if (!client) co_return Answer::error(client.error());
  emit_stage(ctx.app, "starting", "Downloading models…");
  auto reply = co_await request_models_ensure(*client, names.value_or(default_model_names()), ctx.app);
  if (!reply) {
    emit_stage(ctx.app, "failed", reply.error());
    co_return Answer::error(reply.error());
  }
  emit_stage(ctx.app, "done", "");
  co_return Answer::envelope(*reply);
}

asio::awaitable<Answer> bootstrap_ai_runtime(Context& ctx, const Args&) {
  if (!complete(ctx.state)) co_return Answer::error(kNoWorkers);
  AppState& state = ctx.state;

  // 1. The configuration afresh; the later steps read this copy.
  auto load = []() { return config::loader::load(); };
  auto loaded = co_await runtime::run_blocking(std::move(load));
  if (!loaded) co_return Answer::error(loaded.error().message());
  const config::AppConfig config = std::move(*loaded);
  {
    auto c = co_await state.config->lock();
    *c = config;
  }

  const bool needed = !config.zorvin.profile_b();
  if (!needed) {
    // Profile B: only zorvin, started when it does not run.
    auto n = co_await state.sidecar->lock();
    n->config = config;
    auto started = co_await n->ensure_started();
    if (!started) co_return Answer::error(started.error());
  } else {
    // The engine installed, completed or found, then restarted.
    auto install = [sink = sink_for(ctx.app)]() { return python::bootstrap_if_needed(sink); };
    auto engine = co_await runtime::run_blocking(std::move(install));
    if (!engine) co_return Answer::error(engine.error().message());
    auto m = co_await state.python->lock();
    m->config = config;
    auto restarted = co_await m->restart();
    if (!restarted)
      worker::detail::log_event(kRuntimeCommandsTarget, level_enum::warn,
                                "bootstrap restart after install: " + engine->string(), {{"error", restarted.error()}});
  }

  // The default model set, where [zorvin] models says.
  std::optional<std::string> failure;
  if (config.zorvin.models == config::SidecarBackend::Native) {
    worker::Reply outcome = co_await ensure_on_host(default_model_names(), config, ctx.app);
    failure = model_error(outcome);
  } else {
    emit_stage(ctx.app, "starting", "Downloading OCR / GLiNER models…");
    auto client = co_await started_python(state.python);
    if (!client) co_return Answer::error(client.error());
    auto outcome = co_await request_models_ensure(*client, default_model_names(), ctx.app);
    failure = model_error(outcome);
    if (failure)
      emit_stage(ctx.app, "failed", *failure);
    else
      emit_stage(ctx.app, "done", "");
  }
  if (failure) {
    worker::detail::log_event(kRuntimeCommandsTarget, level_enum::warn,
                              "bootstrap model download failed (engine may still run)", {{"error", *failure}});
    co_return Answer::error(*failure);
  }

  models::PythonEngineStatus status;
  if (needed) {
    auto m = co_await state.python->lock();
    status = m->status();
  } else {
    auto n = co_await state.sidecar->lock();
    status = co_await zorvin_status(*n);
  }
  co_return Answer::raw_value(status.to_json());
}

namespace {

// Removes every entry of the shell's private temporary folder (links as
// links, never what they point to); the number removed.
int clear_private_temp_dir(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (dir.empty() || !fs::is_directory(fs::symlink_status(dir, ec))) return 0;
  int cleared = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code rm;
    if (fs::remove_all(it->path(), rm) > 0 && !rm) ++cleared;
  }
  return cleared;
}

}  // namespace

asio::awaitable<Answer> cleanup_temps(Context& ctx, const Args& args) {
  if (!ctx.state.python || !ctx.state.config) co_return Answer::error(kNoWorkers);
  std::optional<std::string> document_id = args.text("documentId");
  const bool needed = co_await python_needed(ctx.state.config);
  if (!needed) {
    // zorvin keeps no temporary files between requests; what is left is the
    // shell's private folder (pasted text), cleared on a clean-up of no one
    // document so that other jobs' sources stay while one is exported.
    int cleared = 0;
    if (!document_id) {
      if (auto dir = ctx.app.private_temp_dir()) {
        auto clear = [dir = *dir]() { return clear_private_temp_dir(dir); };
        cleared = co_await runtime::run_blocking(std::move(clear));
      }
    }
    Json data = Json::object();
    data["cleared_chunks"] = 0;
    data["cleared_temp_dirs"] = cleared;
    data["document_id"] = document_id ? Json(*document_id) : Json(nullptr);
    auto local = protocol::IpcResponse::ok(protocol::uuid_v4(), std::move(data));
    local.version = "1.0";
    co_return Answer::envelope(local);
  }
  Json payload = Json::object();
  if (document_id) payload["document_id"] = *document_id;
  auto reply = co_await ipc_call(ctx.state, "cleanup_temps", std::move(payload));
  co_return reply ? Answer::envelope(*reply) : Answer::error(reply.error());
}

// The entries of this group, in the handler's order.
namespace {

using T = ArgType;
constexpr bool opt = true;
constexpr std::uint8_t PNC = kPython | kSidecar | kConfig;

constexpr ArgSpec kCleanupTemps[] = {{"documentId", T::Text, opt}};
constexpr ArgSpec kEnsureModels[] = {{"names", T::TextList, opt}};

const CommandEntry kRuntimeCommands[] = {
    {0, "cleanup_temps", kPython | kConfig, kCleanupTemps, cleanup_temps, "ReplyEnvelope"},
    {50, "ensure_models", kApp | kPython | kConfig, kEnsureModels, ensure_models, "ReplyEnvelope<EnsureModelsResult>"},
    {51, "bootstrap_ai_runtime", kApp | PNC, {}, bootstrap_ai_runtime, "PythonEngineStatus"},
    {52, "python_status", PNC, {}, python_status, "PythonEngineStatus"},
};
static_assert(std::size(kRuntimeCommands) == kRuntimeCommandCount);

}  // namespace

std::span<const CommandEntry> runtime_commands() { return kRuntimeCommands; }

}  // namespace orvek::commands
