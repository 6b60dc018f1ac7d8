// The action table; see dispatcher.h.
#include "dispatcher.h"

#include <array>
#include <functional>

#include "chunking/chunking.h"
#include "fusion/fusion.h"
#include "masking/masking.h"
#include "models/models.h"

namespace zorvin {
namespace {

// The references handed to a route's handler, built afresh for each call in serve. It owns
// nothing, so the payload and the dispatcher's engines must outlive the call, and a handler's
// change to an engine stays for the next request.
struct Context {
  SidecarConfig& config;
  gliner::GlinerEngine& gliner;
  slm::SlmEngine& slm;
  ocr::OcrEngine& ocr;
  const Json& payload;
};

using Handler = HandlerResult (*)(Context&);

// One table row. The handler is a plain function pointer, so a lambda in the table must capture
// nothing and reach its inputs through Context; that also lets the whole table be constexpr.
struct Route {
  std::string_view action;
  Handler handler;
};

// Actions served by the handlers of each area. Info and health handlers
// cannot fail; their value is wrapped as a success.
constexpr Route kRoutes[] = {
    {"models_status", [](Context&) { return models::models_status(); }},
    {"models_ensure", [](Context& c) { return models::models_ensure(c.payload); }},
    {"chunk_document", [](Context& c) { return chunking::chunk_document(c.config, c.payload); }},
    {"chunk_info", [](Context& c) -> HandlerResult { return chunking::info(c.config); }},
    {"chunk_health", [](Context& c) -> HandlerResult { return chunking::health(c.config); }},
    {"fusion_merge", [](Context& c) { return fusion::fusion_merge(c.config, c.payload); }},
    {"fusion_info", [](Context& c) -> HandlerResult { return fusion::info(c.config); }},
    {"fusion_health", [](Context& c) -> HandlerResult { return fusion::health(c.config); }},
    {"masking_apply", [](Context& c) { return masking::masking_apply(c.config, c.payload); }},
    {"masking_demask", [](Context& c) { return masking::masking_demask(c.payload); }},
    {"masking_export", [](Context& c) { return masking::masking_export(c.config, c.payload); }},
    {"masking_info", [](Context& c) -> HandlerResult { return masking::info(c.config); }},
    {"masking_health", [](Context& c) -> HandlerResult { return masking::health(c.config); }},
    {"gliner_detect", [](Context& c) { return gliner::detect(c.config, c.gliner, c.payload); }},
    {"gliner_info", [](Context& c) -> HandlerResult { return gliner::info(c.config, c.gliner); }},
    {"gliner_health", [](Context& c) -> HandlerResult { return gliner::health(c.config, c.gliner); }},
    {"gliner_reload_model", [](Context& c) { return gliner::reload(c.config, c.gliner); }},
    {"slm_detect", [](Context& c) { return slm::detect(c.config, c.slm, c.gliner, c.payload); }},
    {"slm_info", [](Context& c) -> HandlerResult { return slm::info(c.config, c.slm); }},
    {"slm_health", [](Context& c) -> HandlerResult { return slm::health(c.config, c.slm); }},
    {"slm_reload_model", [](Context& c) { return slm::reload(c.config, c.slm, c.gliner); }},
    {"ocr_process", [](Context& c) { return ocr::process(c.config, c.ocr, c.payload); }},
    {"ocr_info", [](Context& c) -> HandlerResult { return ocr::info(c.config); }},
    {"ocr_health", [](Context& c) -> HandlerResult { return ocr::health(c.config, c.ocr); }},
};

// Recognised names that other processes serve.
constexpr std::array<std::string_view, 4> kDeferred = {"get_config", "get_models", "get_hardware", "validate_document"};

}  // namespace

// No model is loaded here; the start time taken here is what "health" later counts its uptime
// from.
Dispatcher::Dispatcher(SidecarConfig config) : config_(std::move(config)), started_(std::chrono::steady_clock::now()) {}

// Answers the built-in actions first, then searches the route table, then the deferred names.
// `known` is set to true up front so that each early return leaves it right; it turns false only
// when all three stages miss, which sets an unknown name apart from a known action that failed.
HandlerResult Dispatcher::serve(std::string_view action, const Json& payload, bool& known) {
  known = true;
  if (action == "ping") return Json{{"message", "pong"}};
  if (action == "health") {
    // The steady clock cannot jump when the system time is changed. The cast drops the fraction,
    // so 59.9 seconds are reported as 59.
    auto uptime = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_);
    return Json{{"runtime", "native"}, {"status", "ready"}, {"uptime", static_cast<std::uint64_t>(uptime.count())}};
  }
  if (action == "version") return Json{{"version", "0.1.0"}, {"worker", "Zorvin"}};
  if (action == "shutdown") {
    // Raises the flag and nothing more; the reply still travels back through dispatch like any
    // other.
    shutdown_ = true;
    return Json{{"message", "shutting down"}};
  }
  if (action == "cleanup_temps") return Json{{"cleaned", 0}};
  if (action == "reload_config") {
    // Replaces the whole configuration but leaves the engines as they are. A span model that is
    // already loaded stays in use until "gliner_reload_model" runs, because its loader returns
    // early while the engine is ready.
    config_ = SidecarConfig::from_env();
    return Json{{"reloaded", true}, {"slm_enabled", config_.slm.enabled}};
  }
  Context context{config_, gliner_, slm_, ocr_, payload};
  // Names match exactly, case included, and the first matching row wins.
  for (const auto& route : kRoutes)
    if (route.action == action) return route.handler(context);
  // Searched after the table, so a name that gains a row in kRoutes is served from there even
  // while it is still listed as deferred.
  for (auto deferred : kDeferred)
    if (deferred == action)
      return handler_error("NOT_IMPLEMENTED", std::string(action) + " deferred to host/Python until cutover");
  known = false;
  return handler_error("UNKNOWN_ACTION", "Unknown action: " + std::string(action));
}

// Turns the handler's value or error into the reply and echoes the request's id in both cases. The
// `known` result is not passed on: an unknown action reaches the caller as an ordinary failure
// with its own code.
orvek::protocol::IpcResponse Dispatcher::dispatch(const std::string& id, std::string_view action, const Json& payload) {
  bool known = false;
  HandlerResult result = serve(action, payload, known);
  if (result) return orvek::protocol::IpcResponse::ok(id, std::move(*result));
  return orvek::protocol::IpcResponse::fail(id, std::move(result.error().code), std::move(result.error().message));
}

}  // namespace zorvin
