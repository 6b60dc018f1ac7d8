// Placeholder until sentence chunking lands.
#include "chunking/chunking.h"

namespace zorvin::chunking {
// Refuses every chunk_document request and answers info and health with empty objects, under the
// same signatures as chunking.cpp.
HandlerResult chunk_document(const SidecarConfig&, const Json&) {
  return handler_error("NOT_IMPLEMENTED", "chunk_document is not available in this build yet");
}
Json info(const SidecarConfig&) { return Json::object(); }
Json health(const SidecarConfig&) { return Json::object(); }
}  // namespace zorvin::chunking
