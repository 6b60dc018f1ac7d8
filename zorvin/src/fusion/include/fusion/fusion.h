// Fusion of detections: "fusion_merge", "fusion_info", "fusion_health".
#pragma once

#include "config.h"
#include "handler.h"

namespace zorvin::fusion {

HandlerResult fusion_merge(const SidecarConfig& config, const Json& payload);
Json info(const SidecarConfig& config);
Json health(const SidecarConfig& config);

}  // namespace zorvin::fusion
