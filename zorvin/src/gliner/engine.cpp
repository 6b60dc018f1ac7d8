// The span-model engine, its lazy loader and the four "gliner_*" actions; see
// engine.h. Tested by tests/gliner/engine_test.cpp and service_test.cpp.
#include "gliner/engine.h"

#include <chrono>
#include <cmath>

#include <fmt/format.h>
#include <orvek/protocol/protocol.h>

#include <orvek/text/text.h>
#include "gliner/runtime.h"

#include "unicode.h"

namespace zorvin::gliner {

namespace {

using Clock = std::chrono::steady_clock;

double elapsed_ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// JSON has no NaN or infinity, so those become null. Widening to double keeps the float's exact
// value: 0.9f is written as about 0.89999998.
Json float_json(float v) { return std::isfinite(v) ? Json(static_cast<double>(v)) : Json(nullptr); }

// Decodes one code point at a time; decode reports its byte length through `len`, which moves
// `pos` forward.
std::string lower_full(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0, len = 0; pos < text.size(); pos += len)
    orvek::text::append_lower(out, unicode::decode(text, pos, len));
  return out;
}

// These words are part of the info and health replies, so changing one changes what callers see.
const char* state_word(GlinerEngine::State s) {
  switch (s) {
    case GlinerEngine::State::NotLoaded:
      return "NOT_LOADED";
    case GlinerEngine::State::Loading:
      return "LOADING";
    case GlinerEngine::State::Ready:
      return "READY";
    case GlinerEngine::State::Failed:
      return "FAILED";
  }
  return "NOT_LOADED";
}

// The record label: trimmed; ASCII labels upper-cased with blanks as "_".
std::string record_label(std::string_view label) {
  // " first name " becomes "FIRST_NAME". A label with any non-ASCII character is only trimmed, and
  // its case and blanks stay.
  std::string out(orvek::text::trim(label));
  if (!orvek::text::is_ascii(out)) return out;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c == ' ') c = '_';
  }
  return out;
}

}  // namespace

// What the engine knows about its model. `model` is set only by a successful load, and `device`
// holds the device the loaded model reports, not the configured wish.
struct GlinerEngine::Impl {
  State state = State::NotLoaded;
  std::string model_name;
  std::string model_version;
  std::string device = "cpu";
  std::optional<std::string> load_error;
  std::optional<double> load_ms;
  std::optional<std::string> model_path;
  std::unique_ptr<OnnxGliner> model;
};

// The engine's state as the action functions below read it.
struct GlinerEngineAccess {
  // Gives a const view, so detect, info and health can read these fields while changes stay in
  // ensure_loaded and release.
  static const GlinerEngine::Impl& impl(const GlinerEngine& engine) { return *engine.impl; }
};

// Starts in NotLoaded with no model; the first detection brings one in.
GlinerEngine::GlinerEngine() : impl(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, because deleting it through the unique_ptr needs the full
// type.
GlinerEngine::~GlinerEngine() = default;

GlinerEngine::State GlinerEngine::state() const { return impl->state; }
// A borrowed pointer, null while nothing is loaded. It dangles once release or another load
// replaces the model, so don't keep it across those calls.
const OnnxGliner* GlinerEngine::model() const { return impl->model.get(); }

// Frees the model and clears what described that load. Name, version and device keep their last
// values until the next successful load.
void GlinerEngine::release() {
  impl->model.reset();
  impl->state = State::NotLoaded;
  impl->load_error.reset();
  impl->load_ms.reset();
  impl->model_path.reset();
}

// Returns at once when a model is ready and `force` is false; otherwise it finds the directory,
// loads, and records the outcome. A failure is not remembered as final: the state is then Failed,
// not Ready, so the next call tries again.
std::expected<void, HandlerError> GlinerEngine::ensure_loaded(const SidecarConfig& config, bool force) {
  Impl& e = *impl;
  if (!force && e.state == State::Ready && e.model) return {};
  e.state = State::Loading;
  e.load_error.reset();
  // The shared failure path: it drops any model held, so Failed never goes with a usable model,
  // and stores the message for info.
  auto fail = [&](std::string message) -> std::expected<void, HandlerError> {
    message = orvek::text::to_valid_utf8(message);  // paths need not be UTF-8
    e.model.reset();
    e.state = State::Failed;
    e.load_error = message;
    // The code is derived from the message text, so it must be computed before the message is
    // moved away.
    const ErrorCode code = load_error_code(message);
    return std::unexpected(HandlerError{code, std::move(message)});
  };
  auto dir = resolve_model_dir(config.gliner.model_dir, process_env);
  if (!dir) return fail("model not found: " + config.gliner.model + " (expected model.onnx under local GLiNER path)");
  // Only "cuda", in any letter case, asks for the GPU; every other setting means the CPU.
  std::string device = lower_full(config.gliner.device) == "cuda" ? "cuda" : "cpu";
  auto started = Clock::now();
  auto loaded = OnnxGliner::load(*dir, device);
  if (!loaded) return fail(loaded.error());
  e.device = (*loaded)->device();
  e.model.reset();
  // The new model replaces the old one only after loading succeeded, so without a release
  // beforehand both are in memory during the load.
  e.model = std::move(*loaded);
  e.model_name = config.gliner.model;
  // Read from the configured name, not from the model itself: a name containing "v2.1" gives
  // "2.1".
  e.model_version = config.gliner.model.find("v2.1") != std::string::npos ? "2.1" : "unknown";
  e.model_path = orvek::text::to_valid_utf8(dir->string());
  e.state = State::Ready;
  e.load_ms = elapsed_ms(started);
  return {};
}

// Yields one chunk per array element, even for elements that are not objects, so positions and the
// default ids "chunk_0", "chunk_1" follow the input.
std::vector<ChunkIn> parse_chunks(const Json& chunks) {
  std::vector<ChunkIn> out;
  if (!chunks.is_array()) return out;
  out.reserve(chunks.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const Json& c = chunks[i];
    ChunkIn chunk;
    chunk.id = fmt::format("chunk_{}", i);
    if (c.is_object()) {
      if (auto t = c.find("text"); t != c.end() && t->is_string()) chunk.text = t->get<std::string>();
      if (auto id = c.find("id"); id != c.end() && id->is_string()) chunk.id = id->get<std::string>();
      // The unsigned test comes before the signed read so that very large values are not converted
      // to int64 and mistaken for negative ones. A negative page is left unset.
      if (auto p = c.find("page_start");
          p != c.end() && p->is_number_integer() && (p->is_number_unsigned() || p->get<std::int64_t>() >= 0))
        chunk.page_start = p->get<std::uint64_t>();
    }
    out.push_back(std::move(chunk));
  }
  return out;
}

// Loads the model if needed, runs the chunks in batches and writes a record for each span found.
// Loading comes before the chunk and label checks, so even a request refused for having no chunks
// can trigger a load.
HandlerResult detect(const SidecarConfig& config, GlinerEngine& engine, const Json& payload) {
  if (!config.gliner.enabled) return handler_error("GLINER_DISABLED", "GLiNER is disabled in configuration");
  if (auto loaded = engine.ensure_loaded(config, false); !loaded) return std::unexpected(loaded.error());

  auto field = [&](const char* key) -> const Json* {
    if (!payload.is_object()) return nullptr;
    auto it = payload.find(key);
    return it == payload.end() ? nullptr : &*it;
  };
  std::vector<ChunkIn> chunks;
  if (const Json* c = field("chunks"); c && c->is_array()) chunks = parse_chunks(*c);
  if (chunks.empty()) return handler_error("EMPTY_CHUNKS", "no chunks provided for GLiNER detection");

  std::vector<std::string> labels;
  if (const Json* l = field("labels"); l && l->is_array())
    for (const auto& item : *l)
      if (item.is_string())
        if (auto t = orvek::text::trim(item.get_ref<const std::string&>()); !t.empty()) labels.emplace_back(t);
  // The configured labels step in when the request has no label left after trimming; the two lists
  // are not combined.
  if (labels.empty()) labels = config.gliner.labels;
  if (labels.empty()) return handler_error("INVALID_LABEL", "at least one label is required");

  float threshold = config.gliner.confidence_threshold;
  if (const Json* t = field("confidence_threshold"); t && t->is_number()) threshold = t->get<float>();
  // A size of 0 would keep the batch loop below from advancing, so it counts as 1.
  const std::size_t batch_size = config.gliner.batch_size == 0 ? 1 : static_cast<std::size_t>(config.gliner.batch_size);
  auto started = Clock::now();
  const OnnxGliner* model = engine.model();
  if (model == nullptr) return handler_error("MODEL_LOAD_FAILED", "GLiNER model not loaded");
  const auto& e = GlinerEngineAccess::impl(engine);

  Json entities = Json::array();
  // With 5 chunks and a batch size of 2 the batches cover chunks 0-1, 2-3 and 4, named batch_0 to
  // batch_2.
  for (std::size_t first = 0, k = 0; first < chunks.size(); first += batch_size, ++k) {
    const std::size_t last = std::min(chunks.size(), first + batch_size);
    std::vector<std::string> texts;
    for (std::size_t i = first; i < last; ++i) texts.push_back(chunks[i].text);
    auto predicted = model->batch_predict_entities(texts, labels, threshold);
    // One failed batch ends the whole request; records gathered from earlier batches are
    // discarded.
    if (!predicted) return handler_error("INFERENCE_FAILED", "inference failed: " + predicted.error());
    const std::string batch_id = fmt::format("batch_{}", k);
    for (std::size_t i = 0; i < texts.size() && i < predicted->size(); ++i) {
      // Results are numbered within the batch, so `first` is added to find the chunk that supplied
      // the text.
      const ChunkIn& chunk = chunks[first + i];
      for (const auto& span : (*predicted)[i]) {
        if (span.text.empty() || span.score < threshold) continue;
        Json record;
        record["chunk"] = chunk.id;
        record["confidence"] = float_json(span.score);
        record["end"] = span.end;
        record["id"] = orvek::protocol::uuid_v4();
        // The record carries the normalised label; metadata keeps the spelling the model was given
        // back with the span.
        record["label"] = record_label(span.label);
        record["metadata"] = Json{{"label", span.label}, {"model", e.model_name}};
        record["page"] = chunk.page_start ? Json(*chunk.page_start) : Json(nullptr);
        record["provenance"] = Json{{"batch_id", batch_id},  {"device", e.device},
                                    {"model", e.model_name}, {"model_version", e.model_version},
                                    {"source", "gliner"},    {"threshold", float_json(threshold)}};
        record["source"] = "gliner";
        record["start"] = span.start;
        record["text"] = span.text;
        entities.push_back(std::move(record));
      }
    }
  }
  const double duration = elapsed_ms(started);
  Json result;
  const Json* document_id = field("document_id");
  result["document_id"] = document_id ? *document_id : Json(nullptr);
  // Built before `entities` is moved below, because the count is read from it here.
  result["stats"] = Json{{"chunks", chunks.size()},
                         {"device", e.device},
                         {"duration_ms", duration},
                         {"entities", entities.size()},
                         {"model", e.model_name}};
  result["entities"] = std::move(entities);
  return result;
}

// Joins settings and engine state without loading anything. `device` is the configured wish and
// `resolved_device` what the engine holds, so the two can differ, for instance before the first
// load.
Json info(const SidecarConfig& config, const GlinerEngine& engine) {
  const auto& e = GlinerEngineAccess::impl(engine);
  Json j;
  j["batch_size"] = config.gliner.batch_size;
  j["confidence_threshold"] = float_json(config.gliner.confidence_threshold);
  j["device"] = config.gliner.device;
  j["enabled"] = config.gliner.enabled;
  j["labels"] = config.gliner.labels;
  j["load_error"] = e.load_error ? Json(*e.load_error) : Json(nullptr);
  j["load_ms"] = e.load_ms ? Json(*e.load_ms) : Json(nullptr);
  j["model"] = config.gliner.model;
  j["model_version"] = e.model_version;
  j["models_gliner_enabled"] = true;
  j["models_gliner_path"] = e.model_path ? Json(*e.model_path) : Json(nullptr);
  j["resolved_device"] = e.device;
  j["runtime"] = "onnx";
  j["state"] = state_word(e.state);
  j["timeout_seconds"] = 300;
  return j;
}

// Does not trigger a load, so `ready` is false until a detection or reload has succeeded.
Json health(const SidecarConfig& config, const GlinerEngine& engine) {
  const auto& e = GlinerEngineAccess::impl(engine);
  return Json{{"device", e.device},
              {"enabled", config.gliner.enabled},
              {"model", config.gliner.model},
              {"ready", e.state == GlinerEngine::State::Ready},
              {"runtime", "onnx"},
              {"state", state_word(e.state)}};
}

// Releases first, so the old model's memory is free before the new one is loaded. If loading then
// fails, the old model is gone and the engine stays in Failed until a later call succeeds.
HandlerResult reload(const SidecarConfig& config, GlinerEngine& engine) {
  if (!config.gliner.enabled) return handler_error("GLINER_DISABLED", "GLiNER is disabled in configuration");
  engine.release();
  if (auto loaded = engine.ensure_loaded(config, true); !loaded) return std::unexpected(loaded.error());
  return info(config, engine);
}

}  // namespace zorvin::gliner
