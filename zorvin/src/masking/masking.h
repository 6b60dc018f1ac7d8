// Masking, demasking and masked text export: "masking_apply",
// "masking_demask", "masking_export", "masking_info", "masking_health".
#pragma once

#include "config.h"
#include "handler.h"

namespace zorvin::masking {

HandlerResult masking_apply(const SidecarConfig& config, const Json& payload);
HandlerResult masking_demask(const Json& payload);
HandlerResult masking_export(const SidecarConfig& config, const Json& payload);
Json info(const SidecarConfig& config);
Json health(const SidecarConfig& config);

}  // namespace zorvin::masking
