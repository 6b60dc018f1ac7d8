// Placeholder until fusion lands.
#include "fusion/fusion.h"

namespace zorvin::fusion {
// Refuses without reading its arguments, so a caller gets an error result, not an empty merge.
HandlerResult fusion_merge(const SidecarConfig&, const Json&) {
  return handler_error("NOT_IMPLEMENTED", "fusion_merge is not available in this build yet");
}
Json info(const SidecarConfig&) { return Json::object(); }
Json health(const SidecarConfig&) { return Json::object(); }
}  // namespace zorvin::fusion
