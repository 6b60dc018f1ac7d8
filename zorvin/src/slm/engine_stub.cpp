// Placeholder until the language model lands.
#include "slm/engine.h"

namespace zorvin::slm {
// Answers the engine's actions with fixed results: detect and reload return a NOT_IMPLEMENTED
// error, info and health a one-key status object. None of them reads its arguments, so the null
// impl left by the constructor is never dereferenced.
struct SlmEngine::Impl {};
SlmEngine::SlmEngine() = default;
SlmEngine::~SlmEngine() = default;

HandlerResult detect(const SidecarConfig&, SlmEngine&, gliner::GlinerEngine&, const Json&) {
  return handler_error("NOT_IMPLEMENTED", "slm_detect is not available in this build yet");
}
Json info(const SidecarConfig&, const SlmEngine&) { return Json{{"status", "NOT_LOADED"}}; }
Json health(const SidecarConfig&, const SlmEngine&) { return Json{{"status", "NOT_LOADED"}}; }
HandlerResult reload(const SidecarConfig&, SlmEngine&, gliner::GlinerEngine&) {
  return handler_error("NOT_IMPLEMENTED", "slm_reload_model is not available in this build yet");
}
}  // namespace zorvin::slm
