// The action table; see dispatcher.h.
#include "dispatcher.h"
#include "dispatcher_internal.h"

#include <orvek/protocol/actions.h>
#include <orvek/text/text.h>

#include <cstdio>
#include <exception>

#include "chunking/chunking.h"
#include "fusion/fusion.h"
#include "masking/masking.h"
#include "models/models.h"

namespace zorvin {
namespace {

using orvek::protocol::Action;

// Turns an action name and a JSON payload into one response. dispatch runs serve inside
// detail::fenced; serve looks the name up, answers the service's own actions directly and passes
// the others to serve_area, which calls the handler of the matching area. Failures arrive either
// as a HandlerResult error or as an exception, and fenced turns the second kind into the first.
// Configuration and engines belong to the Dispatcher and last from request to request, while a
// Context only borrows them, and the payload, for a single call.
struct Context {
  SidecarConfig& config;
  gliner::GlinerEngine& gliner;
  slm::SlmEngine& slm;
  ocr::OcrEngine& ocr;
  const Json& payload;
};

// The handler of every action of an area; info and health handlers cannot
// fail, so their value is wrapped as a success. The switch covers every name
// of the shared action table: a new name without a handler does not compile.
HandlerResult serve_area(Action action, Context& c) {
  switch (action) {
    case Action::ModelsStatus:
      return models::models_status();
    case Action::ModelsEnsure:
      return models::models_ensure(c.payload);
    case Action::ChunkDocument:
      return chunking::chunk_document(c.config, c.payload);
    case Action::ChunkInfo:
      return chunking::info(c.config);
    case Action::ChunkHealth:
      return chunking::health(c.config);
    case Action::FusionMerge:
      return fusion::fusion_merge(c.config, c.payload);
    case Action::FusionInfo:
      return fusion::info(c.config);
    case Action::FusionHealth:
      return fusion::health(c.config);
    case Action::MaskingApply:
      return masking::masking_apply(c.config, c.payload);
    case Action::MaskingDemask:
      return masking::masking_demask(c.payload);
    case Action::MaskingExport:
      return masking::masking_export(c.config, c.payload);
    case Action::MaskingInfo:
      return masking::info(c.config);
    case Action::MaskingHealth:
      return masking::health(c.config);
    case Action::GlinerDetect:
      return gliner::detect(c.config, c.gliner, c.payload);
    case Action::GlinerInfo:
      return gliner::info(c.config, c.gliner);
    case Action::GlinerHealth:
      return gliner::health(c.config, c.gliner);
    case Action::GlinerReloadModel:
      return gliner::reload(c.config, c.gliner);
    case Action::SlmDetect:
      return slm::detect(c.config, c.slm, c.gliner, c.payload);
    case Action::SlmInfo:
      return slm::info(c.config, c.slm);
    case Action::SlmHealth:
      return slm::health(c.config, c.slm);
    case Action::SlmReloadModel:
      return slm::reload(c.config, c.slm, c.gliner);
    case Action::OcrProcess:
      return ocr::process(c.config, c.ocr, c.payload);
    case Action::OcrInfo:
      return ocr::info(c.config);
    case Action::OcrHealth:
      return ocr::health(c.config, c.ocr);
    // serve returns for each of these names before it would call serve_area; they are listed so
    // that the switch stays complete without a default.
    case Action::Ping:
    case Action::Health:
    case Action::Version:
    case Action::Shutdown:
    case Action::CleanupTemps:
    case Action::ReloadConfig:
    case Action::GetConfig:
    case Action::GetModels:
    case Action::GetHardware:
    case Action::ValidateDocument:
      break;  // answered by the dispatcher itself
  }
  // The name is found by using the enum value as an index, so all_actions() has to keep the order
  // of the Action enumerators.
  return handler_error(
      "INTERNAL_ERROR",
      "no handler for " + std::string(orvek::protocol::all_actions()[static_cast<std::size_t>(action)].name));
}

// The log line and the reply carry the same cleaned text. Printing has to come first, because the
// text is then moved into the error.
HandlerResult internal_error(std::string_view what) {
  std::string text = orvek::text::to_valid_utf8(what);
  std::fprintf(stderr, "zorvin: handler failed: %s\n", text.c_str());
  std::fflush(stderr);
  return handler_error("INTERNAL_ERROR", std::move(text));
}

}  // namespace

// The fence around every handler: an exception that escapes one (a JSON type
// error, an allocation failure) fails that request only, and serving goes on.
HandlerResult detail::fenced(const std::function<HandlerResult()>& handler) {
  // Only the exception is contained: whatever the handler had already changed in the configuration
  // or the engines stays changed. The second catch takes thrown values that do not derive from
  // std::exception and so have no what().
  try {
    return handler();
  } catch (const std::exception& e) {
    return internal_error(e.what());
  } catch (...) {
    return internal_error("unknown exception");
  }
}

// started_ comes from the steady clock, so setting the system time does not disturb the uptime
// that Health reports.
Dispatcher::Dispatcher(SidecarConfig config) : config_(std::move(config)), started_(std::chrono::steady_clock::now()) {}

HandlerResult Dispatcher::serve(std::string_view name, const Json& payload) {
  const orvek::protocol::ActionInfo* info = orvek::protocol::find_action(name);
  // A name outside the shared table is UNKNOWN_ACTION; a name that is in the table but not served
  // here gets NOT_IMPLEMENTED further down.
  if (info == nullptr) return handler_error("UNKNOWN_ACTION", "Unknown action: " + std::string(name));
  switch (info->action) {
    case Action::Ping:
      return Json{{"message", "pong"}};
    case Action::Health: {
      // The cast drops fractions, so 59.9 seconds are reported as 59.
      auto uptime = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_);
      return Json{{"runtime", "native"}, {"status", "ready"}, {"uptime", static_cast<std::uint64_t>(uptime.count())}};
    }
    case Action::Version:
      return Json{{"version", "0.1.0"}, {"worker", "Zorvin"}};
    case Action::Shutdown:
      // Only a flag is set, so this request is still answered in the normal way; the request loop
      // reads the flag through shutdown_requested.
      shutdown_ = true;
      return Json{{"message", "shutting down"}};
    case Action::CleanupTemps:
      return Json{{"cleaned", 0}};
    case Action::ReloadConfig:
      // The new configuration is built in full before it is assigned, so if from_env throws, the
      // old one stays in force. The engines are not touched here; later handlers receive them
      // together with the new config_.
      config_ = SidecarConfig::from_env();
      return Json{{"reloaded", true}, {"slm_enabled", config_.slm.enabled}};
    case Action::GetConfig:
    case Action::GetModels:
    case Action::GetHardware:
    case Action::ValidateDocument:
      return handler_error("NOT_IMPLEMENTED", std::string(name) + " deferred to host/Python until cutover");
    // All remaining actions belong to an area. A newly added action also falls through to
    // serve_area, whose switch then has to name it.
    default:
      break;
  }
  // Holds references to members and to the caller's payload, so it must not be kept beyond this
  // call.
  Context context{config_, gliner_, slm_, ocr_, payload};
  return serve_area(info->action, context);
}

orvek::protocol::IpcResponse Dispatcher::dispatch(const std::string& id, std::string_view action, const Json& payload) {
  // The lambda captures by reference, which is fine because fenced runs it before returning. Only
  // the handler is fenced; building the response below is outside.
  HandlerResult result = detail::fenced([&] { return serve(action, payload); });
  if (result) return orvek::protocol::IpcResponse::ok(id, std::move(*result));
  // A message may quote outside bytes (a file's contents, a name); a reply
  // is text, so such bytes never reach the writer as they are.
  std::string& message = result.error().message;
  // Only failure messages are repaired here. Successful data goes on unchanged, and if it cannot
  // be serialised, run_request_loop logs that and stops.
  if (!orvek::text::is_valid_utf8(message)) message = orvek::text::to_valid_utf8(message);
  return orvek::protocol::IpcResponse::fail(id, std::string(code_word(result.error().code)), std::move(message));
}

}  // namespace zorvin
