// Inside the language-model engine: its state record, the lazy loader, the
// entity records it reads and writes, and the seams tests use to replace the
// model loader and the clock (reached through SlmEngineAccess).
//
// Tested by tests/slm/engine_test.cpp and tests/slm/detect_test.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "slm/engine.h"
#include "slm/prompt.h"
#include "slm/runtime.h"

namespace zorvin::slm {

enum class State { NotLoaded, Loading, Ready, Failed };
[[nodiscard]] const char* state_word(State s);

// Loads a model file; LoadedGguf::load by default.
using Loader = std::function<std::expected<std::unique_ptr<Generator>, std::string>(const std::filesystem::path&)>;

struct SlmEngine::Impl {
  State state = State::NotLoaded;
  std::string model_name;
  std::string model_version;
  std::string device = "cpu";
  std::optional<std::string> load_error;
  std::optional<double> load_ms;
  std::unique_ptr<Generator> model;

  Loader loader;  // seam: empty means LoadedGguf::load
  Clock clock;    // seam: empty means steady_clock::now

  [[nodiscard]] std::chrono::steady_clock::time_point now() const;
};

// An engine's state, for the action functions of this folder and for tests
// that replace the loader or the clock.
struct SlmEngineAccess {
  using Impl = SlmEngine::Impl;
  static Impl& impl(SlmEngine& engine) { return *engine.impl; }
  static const Impl& impl(const SlmEngine& engine) { return *engine.impl; }
};

// One entity proposed by the language model.
struct SlmNewEntity {
  std::string id;
  std::string label;
  std::string text;
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
  double confidence = 0.0;
  std::string reason;
  std::string source = "slm";
  std::string chunk;
  std::optional<std::uint32_t> page;
  Json metadata;
  Json provenance;
};

// Loads the model unless it is loaded already (or `force`). Fails with
// "MODEL_NOT_FOUND" or "MODEL_LOAD_FAILED". Once a file is found the span
// model is released, whether or not the load then succeeds.
[[nodiscard]] std::expected<void, HandlerError> ensure_loaded(SlmEngine& engine, const SidecarConfig& config,
                                                              gliner::GlinerEngine& span_engine, bool force);

// Prior entity records of a payload field; never fails.
[[nodiscard]] std::vector<PriorRef> parse_priors(const Json& value);

// One entity record with its twelve keys.
[[nodiscard]] Json entity_json(const SlmNewEntity& entity);

// The mode word of a configured mode: "both", "review", else "completion".
[[nodiscard]] std::string mode_word(const std::string& configured);

}  // namespace zorvin::slm
