// The span-model engine and its actions: "gliner_detect", "gliner_info",
// "gliner_health", "gliner_reload_model".
//
// The dispatcher owns one GlinerEngine for the life of the process; the model
// is loaded by the first request that needs it and kept until
// "gliner_reload_model" (or until the language model's load releases it).
#pragma once

#include <memory>

#include "config.h"
#include "handler.h"

namespace zorvin::gliner {

class GlinerEngine {
 public:
  GlinerEngine();
  ~GlinerEngine();
  GlinerEngine(const GlinerEngine&) = delete;
  GlinerEngine& operator=(const GlinerEngine&) = delete;

  // Drops a loaded model and returns to the not-loaded state.
  void release();

  struct Impl;
  std::unique_ptr<Impl> impl;
};

HandlerResult detect(const SidecarConfig& config, GlinerEngine& engine, const Json& payload);
Json info(const SidecarConfig& config, const GlinerEngine& engine);
Json health(const SidecarConfig& config, const GlinerEngine& engine);
HandlerResult reload(const SidecarConfig& config, GlinerEngine& engine);

}  // namespace zorvin::gliner
