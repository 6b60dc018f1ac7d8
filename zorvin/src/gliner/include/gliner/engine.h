// The span-model engine and its actions: "gliner_detect", "gliner_info",
// "gliner_health", "gliner_reload_model".
//
// The dispatcher owns one GlinerEngine for the life of the process; the model
// is loaded by the first request that needs it and kept until
// "gliner_reload_model" (or until the language model's load releases it).
//
//   GlinerEngine engine;                       // NOT_LOADED
//   auto r = detect(config, engine, payload);  // loads, then predicts
//   info(config, engine)["state"] == "READY"
//
// Not thread safe: every call runs on zorvin's request thread.
// Tested by tests/gliner/engine_test.cpp (in-process) and service_test.cpp
// (through the zorvin binary).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "handler.h"

namespace zorvin::gliner {

class OnnxGliner;

class GlinerEngine {
 public:
  enum class State { NotLoaded, Loading, Ready, Failed };

  GlinerEngine();
  ~GlinerEngine();
  GlinerEngine(const GlinerEngine&) = delete;
  GlinerEngine& operator=(const GlinerEngine&) = delete;

  // Loads the model unless it is held and `force` is false. On failure the
  // state is FAILED with the message kept as the load error; the code is
  // "MODEL_NOT_FOUND" when the message mentions "not found", else
  // "MODEL_LOAD_FAILED".
  [[nodiscard]] std::expected<void, HandlerError> ensure_loaded(const SidecarConfig& config, bool force);

  // Drops a loaded model and returns to the not-loaded state; the load error,
  // load time and model path are cleared, name, version and device kept.
  void release();

  State state() const;
  const OnnxGliner* model() const;  // null unless READY

 private:
  friend struct GlinerEngineAccess;  // the action functions of engine.cpp
  struct Impl;
  std::unique_ptr<Impl> impl;
};

// One chunk of a "gliner_detect" payload.
struct ChunkIn {
  std::string id;
  std::string text;
  std::optional<std::uint64_t> page_start;
};

// Every element of `chunks` becomes one ChunkIn, in order; never fails.
[[nodiscard]] std::vector<ChunkIn> parse_chunks(const Json& chunks);

HandlerResult detect(const SidecarConfig& config, GlinerEngine& engine, const Json& payload);
Json info(const SidecarConfig& config, const GlinerEngine& engine);
Json health(const SidecarConfig& config, const GlinerEngine& engine);
HandlerResult reload(const SidecarConfig& config, GlinerEngine& engine);

}  // namespace zorvin::gliner
