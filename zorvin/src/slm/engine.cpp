// The language-model engine, "slm_info", "slm_health", "slm_reload_model",
// and the entity records of the area. Tested by tests/slm/engine_test.cpp.

#include <orvek/text/text.h>
#include "engine_internal.h"
#include "entity/record.h"

namespace zorvin::slm {
namespace {

// Loads the language model on demand, reports on it and converts entity records between JSON and
// structs. The functions that take an engine share its Impl record: ensure_loaded moves the state
// through Loading to Ready or Failed and stores the model, error and timing, which info and health
// then read. reload clears that record, calls ensure_loaded with force and answers with info. Both
// reports resolve the model path themselves, so what they say about the file is separate from the
// load state.
constexpr const char* kUnavailableReason = "SLM GGUF not downloaded; enable SLM in Settings to fetch Q4_K_M";

// Shows the file name without its folder. A missing file, an empty name or one that is not valid
// UTF-8 falls back to the preferred name, so the reports have text to show.
std::string display_model(const std::optional<std::filesystem::path>& found) {
  if (!found) return kPreferredGguf;
  const std::string name = found->filename().string();
  return orvek::text::is_valid_utf8(name) && !name.empty() ? name : std::string(kPreferredGguf);
}

// A Ready engine counts as available even when the file can no longer be found, because the model
// is already in memory.
bool unavailable(const std::optional<std::filesystem::path>& found, const SlmEngineAccess::Impl& e) {
  return !found && e.state != State::Ready;
}

std::string device_or_cpu(const std::string& device) { return device.empty() ? "cpu" : device; }

}  // namespace

const char* state_word(State s) {
  switch (s) {
    case State::NotLoaded:
      return "NOT_LOADED";
    case State::Loading:
      return "LOADING";
    case State::Ready:
      return "READY";
    case State::Failed:
      return "FAILED";
  }
  // Reached only by a value outside the enum; with no default case, compilers can warn when a new
  // state is not handled.
  return "NOT_LOADED";
}

std::chrono::steady_clock::time_point SlmEngine::Impl::now() const {
  return clock ? clock() : std::chrono::steady_clock::now();
}

SlmEngine::SlmEngine() : impl(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, because unique_ptr cannot delete the incomplete type that
// the public header declares.
SlmEngine::~SlmEngine() = default;

// The comparison is exact, so "Both" with a capital gives "completion".
std::string mode_word(const std::string& configured) {
  if (configured == "both") return "both";
  if (configured == "review") return "review";
  return "completion";
}

std::expected<void, HandlerError> ensure_loaded(SlmEngine& engine, const SidecarConfig& config,
                                                gliner::GlinerEngine& span_engine, bool force) {
  SlmEngineAccess::Impl& e = SlmEngineAccess::impl(engine);
  // Ready alone is not enough: the model pointer must be set too, or the load runs again.
  if (!force && e.state == State::Ready && e.model) return {};
  e.state = State::Loading;
  e.load_error.reset();

  const auto found = resolve_gguf_path(config.slm.model_path);
  if (!found) {
    std::string message = "model not found: " + config.slm.model + " (expected *.gguf under local SLM path)";
    e.state = State::Failed;
    // Copied into the record before the next line moves the same string into the returned error.
    e.load_error = message;
    return std::unexpected(HandlerError{ErrorCode::ModelNotFound, std::move(message)});
  }

  // Placed after the lookup so that a missing model file leaves the span model loaded.
  span_engine.release();

  // Timing starts after the span model is released, so load_ms covers only dropping the old
  // language model and loading the new one.
  const auto started = e.now();
  std::expected<std::unique_ptr<Generator>, std::string> loaded;
  // The backend allows one live model: let go of any old one first.
  e.model.reset();
  if (e.loader) {
    loaded = e.loader(*found);
  } else {
    // load returns the model by value; it is moved to the heap to be held as a Generator, the same
    // form a replaced loader returns.
    auto gguf = LoadedGguf::load(*found);
    if (gguf)
      loaded = std::make_unique<LoadedGguf>(std::move(*gguf));
    else
      loaded = std::unexpected(std::move(gguf.error()));
  }
  // The old model is already gone here, so a failed load leaves the engine with none; the next
  // ensure_loaded call tries again because the state is not Ready.
  if (!loaded) {
    e.state = State::Failed;
    e.load_error = loaded.error();
    return std::unexpected(HandlerError{load_error_code(loaded.error()), loaded.error()});
  }
  e.model = std::move(*loaded);
  e.model_name = config.slm.model;
  // Derived from the configured name, not read from the file: "Qwen2.5-3B" gives "2.5", a name
  // without that text gives "unknown".
  e.model_version = config.slm.model.find("2.5") != std::string::npos ? "2.5" : "unknown";
  e.device = "cpu";
  e.state = State::Ready;
  e.load_error.reset();
  e.load_ms = std::chrono::duration<double, std::milli>(e.now() - started).count();
  return {};
}

Json info(const SidecarConfig& config, const SlmEngine& engine) {
  const SlmEngineAccess::Impl& e = SlmEngineAccess::impl(engine);
  const auto found = resolve_gguf_path(config.slm.model_path);
  const bool missing = unavailable(found, e);
  Json o = Json::object();
  o["batch_size"] = config.slm.batch_size;
  o["device"] = config.slm.device;
  o["display_model"] = display_model(found);
  o["enabled"] = config.slm.enabled;
  o["gpu_offload"] = false;
  // The error of the last failed attempt; a new attempt clears it before it starts.
  o["load_error"] = entity::optional_json(e.load_error);
  // Null until a load has succeeded, and again after a reload that failed.
  o["load_ms"] = e.load_ms ? Json(*e.load_ms) : Json(nullptr);
  o["max_tokens"] = config.slm.max_tokens;
  o["mode"] = mode_word(config.slm.mode);
  o["model"] = config.slm.model;
  o["model_version"] = e.model_version;
  o["models_slm_enabled"] = config.slm.enabled;
  o["models_slm_path"] = config.slm.model_path;
  o["n_gpu_layers"] = 0;
  // The device recorded by the engine, while "device" above repeats the configured one.
  o["resolved_device"] = device_or_cpu(e.device);
  o["runtime"] = "llama-cpp";
  o["skip_dense_chunks"] = config.slm.skip_dense_chunks;
  o["state"] = state_word(e.state);
  o["target_entities"] = config.slm.target_entities;
  o["temperature"] = static_cast<double>(config.slm.temperature);
  o["timeout_seconds"] = config.slm.timeout_seconds;
  o["unavailable"] = missing;
  o["unavailable_reason"] = missing ? Json(kUnavailableReason) : Json(nullptr);
  return o;
}

// A shorter report than info: it leaves out the load error, timing and tuning values, and its
// "device" is the engine's, not the configured one.
Json health(const SidecarConfig& config, const SlmEngine& engine) {
  const SlmEngineAccess::Impl& e = SlmEngineAccess::impl(engine);
  const auto found = resolve_gguf_path(config.slm.model_path);
  Json o = Json::object();
  o["device"] = device_or_cpu(e.device);
  o["display_model"] = display_model(found);
  o["enabled"] = config.slm.enabled;
  o["gpu_offload"] = false;
  o["model"] = config.slm.model;
  o["n_gpu_layers"] = 0;
  o["ready"] = e.state == State::Ready;
  o["runtime"] = "llama-cpp";
  o["state"] = state_word(e.state);
  o["unavailable"] = unavailable(found, e);
  return o;
}

HandlerResult reload(const SidecarConfig& config, SlmEngine& engine, gliner::GlinerEngine& span_engine) {
  // Checked before anything is touched, so a refused reload keeps the current model and state.
  if (!config.slm.enabled) return handler_error("SLM_DISABLED", "SLM is disabled in configuration");
  SlmEngineAccess::Impl& e = SlmEngineAccess::impl(engine);
  // Cleared before the lookup in ensure_loaded, so even a reload that finds no file ends without
  // the old model or its load time.
  e.model.reset();
  e.state = State::NotLoaded;
  e.load_error.reset();
  e.load_ms.reset();
  if (auto loaded = ensure_loaded(engine, config, span_engine, true); !loaded)
    return std::unexpected(std::move(loaded.error()));
  return info(config, engine);
}

// Anything but an array gives an empty list, and array items that are not objects are skipped, so
// the result can be shorter than the input.
std::vector<PriorRef> parse_priors(const Json& value) {
  std::vector<PriorRef> out;
  if (!value.is_array()) return out;
  for (const Json& item : value) {
    if (!item.is_object()) continue;
    PriorRef p;
    p.id = entity::string_or_empty(item, "id");
    p.label = entity::string_or_empty(item, "label");
    p.text = entity::string_or_empty(item, "text");
    p.source = entity::string_or_empty(item, "source");
    p.chunk = entity::string_or_empty(item, "chunk");
    const auto span = entity::read_span<entity::Offsets::Exact>(item);
    p.start = span.start;
    p.end = span.end;
    // A confidence that is absent or not a number, such as "0.9" in quotes, leaves the default
    // 0.0.
    if (auto it = item.find("confidence"); it != item.end() && it->is_number()) p.confidence = it->get<double>();
    out.push_back(std::move(p));
  }
  return out;
}

Json entity_json(const SlmNewEntity& entity) {
  Json o = Json::object();
  o["chunk"] = entity.chunk;
  o["confidence"] = entity.confidence;
  // Adds the offset keys, which come to twelve with the ten set directly here.
  entity::write_span(o, entity.start, entity.end);
  o["id"] = entity.id;
  o["label"] = entity.label;
  o["metadata"] = entity.metadata;
  o["page"] = entity::optional_json(entity.page);
  o["provenance"] = entity.provenance;
  o["reason"] = entity.reason;
  o["source"] = entity.source;
  o["text"] = entity.text;
  return o;
}

}  // namespace zorvin::slm
