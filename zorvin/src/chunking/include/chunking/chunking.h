// Sentence chunking: "chunk_document", "chunk_info", "chunk_health".
#pragma once

#include "config.h"
#include "handler.h"

namespace zorvin::chunking {

HandlerResult chunk_document(const SidecarConfig& config, const Json& payload);
Json info(const SidecarConfig& config);
Json health(const SidecarConfig& config);

}  // namespace zorvin::chunking
