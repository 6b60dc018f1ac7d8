// Placeholder until the span model lands.
#include "gliner/engine.h"

namespace zorvin::gliner {
// Answers the engine's actions without a model: detect and reload return a NOT_IMPLEMENTED error,
// info and health a fixed NOT_LOADED status.
struct GlinerEngine::Impl {};
GlinerEngine::GlinerEngine() = default;
// Defined after Impl because unique_ptr can delete only a complete type; impl itself stays null
// here.
GlinerEngine::~GlinerEngine() = default;
void GlinerEngine::release() {}

HandlerResult detect(const SidecarConfig&, GlinerEngine&, const Json&) {
  return handler_error("NOT_IMPLEMENTED", "gliner_detect is not available in this build yet");
}
Json info(const SidecarConfig&, const GlinerEngine&) { return Json{{"status", "NOT_LOADED"}}; }
Json health(const SidecarConfig&, const GlinerEngine&) { return Json{{"status", "NOT_LOADED"}}; }
HandlerResult reload(const SidecarConfig&, GlinerEngine&) {
  return handler_error("NOT_IMPLEMENTED", "gliner_reload_model is not available in this build yet");
}
}  // namespace zorvin::gliner
