// The language-model engine and its actions: "slm_detect", "slm_info",
// "slm_health", "slm_reload_model".
//
// The dispatcher owns one SlmEngine for the life of the process. The model is
// loaded by the first "slm_detect" (or by "slm_reload_model") and kept until
// the next reload. Loading the language model first releases a loaded span
// model, so the two actions that may load it also receive the span-model
// engine. "slm_info" and "slm_health" never load and never fail.
//
// Not thread safe: zorvin's request thread is the only caller.
// Tested by tests/slm/engine_test.cpp, detect_test.cpp and zorvin_slm_test.cpp.
#pragma once

#include <memory>

#include "config.h"
#include "gliner/engine.h"
#include "handler.h"

namespace zorvin::slm {

class SlmEngine {
 public:
  SlmEngine();
  ~SlmEngine();
  SlmEngine(const SlmEngine&) = delete;
  SlmEngine& operator=(const SlmEngine&) = delete;

 private:
  friend struct SlmEngineAccess;  // engine_internal.h
  struct Impl;
  std::unique_ptr<Impl> impl;
};

HandlerResult detect(const SidecarConfig& config, SlmEngine& engine, gliner::GlinerEngine& span_engine,
                     const Json& payload);
Json info(const SidecarConfig& config, const SlmEngine& engine);
Json health(const SidecarConfig& config, const SlmEngine& engine);
HandlerResult reload(const SidecarConfig& config, SlmEngine& engine, gliner::GlinerEngine& span_engine);

}  // namespace zorvin::slm
