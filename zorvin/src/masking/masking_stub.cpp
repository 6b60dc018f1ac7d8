// Placeholder until masking lands.
#include "masking/masking.h"

namespace zorvin::masking {
// Answers the three masking handlers with a NOT_IMPLEMENTED error naming the handler, and reads
// neither config nor payload. The two status functions return an empty JSON object instead, so
// asking for status gives no error.
HandlerResult masking_apply(const SidecarConfig&, const Json&) {
  return handler_error("NOT_IMPLEMENTED", "masking_apply is not available in this build yet");
}
HandlerResult masking_demask(const Json&) {
  return handler_error("NOT_IMPLEMENTED", "masking_demask is not available in this build yet");
}
HandlerResult masking_export(const SidecarConfig&, const Json&) {
  return handler_error("NOT_IMPLEMENTED", "masking_export is not available in this build yet");
}
Json info(const SidecarConfig&) { return Json::object(); }
Json health(const SidecarConfig&) { return Json::object(); }
}  // namespace zorvin::masking
