// The language-model detection pass, "slm_detect": for each chunk, ask the
// model for the entities the rules and the span model missed (and, in the
// review modes, which earlier detections it confirms or rejects), then parse,
// ground and de-duplicate its answer. Tested by tests/slm/detect_test.cpp.
#include <chrono>
#include <cmath>
#include <limits>

#include <orvek/text/text.h>
#include "engine_internal.h"
#include "entity/record.h"
#include "grounding.h"
#include "labels.h"
#include "parser.h"

#include <orvek/protocol/protocol.h>

namespace zorvin::slm {
namespace {

using steady = std::chrono::steady_clock;

constexpr double kDefaultConfidence = 0.7;

struct ChunkIn {
  std::string id;
  std::string text;  // trimmed, never empty
  std::optional<std::uint32_t> page_start;
};

std::vector<ChunkIn> read_chunks(const Json& payload) {
  std::vector<ChunkIn> chunks;
  const Json* list = nullptr;
  if (auto it = payload.find("chunks"); it != payload.end() && it->is_array()) list = &*it;
  if (!list) return chunks;
  for (const Json& item : *list) {
    if (!item.is_object()) continue;
    auto t = item.find("text");
    const std::string_view text =
        t != item.end() && t->is_string() ? orvek::text::trim(t->get_ref<const std::string&>()) : "";
    if (text.empty()) continue;
    ChunkIn c;
    c.text = std::string(text);
    const Json* id = nullptr;
    if (auto i = item.find("id"); i != item.end() && i->is_string())
      id = &*i;
    else if (auto j = item.find("chunk_id"); j != item.end() && j->is_string())
      id = &*j;
    c.id = id && !id->get_ref<const std::string&>().empty() ? id->get<std::string>() : orvek::protocol::uuid_v4();
    if (auto p = item.find("page_start"); p != item.end() && p->is_number_integer()) {
      // Non-negative integers that fit 32 bits; anything else is no page.
      if (p->is_number_unsigned() && p->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
        c.page_start = static_cast<std::uint32_t>(p->get<std::uint64_t>());
      else if (!p->is_number_unsigned() && p->get<std::int64_t>() >= 0 &&
               p->get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max())
        c.page_start = static_cast<std::uint32_t>(p->get<std::int64_t>());
    }
    chunks.push_back(std::move(c));
  }
  return chunks;
}

std::vector<std::string> choose_targets(const Json& payload, const SidecarConfig& config) {
  std::vector<std::string> targets;
  if (auto it = payload.find("target_entities"); it != payload.end() && it->is_array())
    for (const Json& v : *it)
      if (v.is_string()) targets.push_back(v.get<std::string>());
  if (targets.empty()) targets = config.slm.target_entities;
  return targets;
}

std::vector<SlmNewEntity> candidates_of(const RawSlmOutput& raw, const ChunkIn& chunk, const Json& provenance) {
  std::vector<SlmNewEntity> out;
  for (const Json& item : raw.new_entities) {
    if (!item.is_object()) continue;
    const std::string text(orvek::text::trim(entity::string_or_empty(item, "text")));
    const std::string model_label = orvek::text::collapse_space(entity::string_or_empty(item, "label"));
    if (text.empty() || model_label.empty()) continue;
    if (!matches_label(model_label)) continue;
    SlmNewEntity e;
    e.id = orvek::protocol::uuid_v4();
    e.label = to_schema_label(model_label);
    e.text = text;
    e.confidence = kDefaultConfidence;
    if (auto c = item.find("confidence"); c != item.end() && c->is_number()) {
      const double v = c->get<double>();
      e.confidence = std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
    }
    // The model may write 12.0 for 12: numbers are truncated and saturated.
    const auto span = entity::read_span<entity::Offsets::Saturating>(item);
    e.start = span.start;
    e.end = span.end;
    e.reason = entity::string_or_empty(item, "reason");
    e.chunk = chunk.id;
    e.page = chunk.page_start;
    e.metadata = Json{{"label", model_label}};
    e.provenance = provenance;
    out.push_back(std::move(e));
  }
  return out;
}

void review_items(const RawSlmOutput& raw, Json& rejected, Json& validated) {
  for (const Json& item : raw.rejected_entities) {
    if (!item.is_object()) continue;
    const std::string id(orvek::text::trim(entity::string_or_empty(item, "entity_id")));
    if (id.empty()) continue;
    rejected.push_back(Json{{"entity_id", id}, {"reason", entity::string_or_empty(item, "reason")}});
  }
  for (const Json& item : raw.validated_entities) {
    if (!item.is_object()) continue;
    const std::string id(orvek::text::trim(entity::string_or_empty(item, "entity_id")));
    if (id.empty()) continue;
    validated.push_back(Json{{"entity_id", id}});
  }
}

// now + seconds, or no deadline when that instant cannot be represented.
std::optional<steady::time_point> deadline_after(steady::time_point now, std::uint64_t seconds) {
  const std::uint64_t s = std::max<std::uint64_t>(seconds, 1);
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(steady::time_point::max() - now).count();
  if (room <= 0 || s >= static_cast<std::uint64_t>(room)) return std::nullopt;
  return now + std::chrono::seconds(static_cast<std::int64_t>(s));
}

double elapsed_ms(steady::time_point a, steady::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

HandlerResult detect(const SidecarConfig& config, SlmEngine& engine, gliner::GlinerEngine& span_engine,
                     const Json& payload_in) {
  static const Json kNoKeys = Json::object();
  const Json& payload = payload_in.is_object() ? payload_in : kNoKeys;

  if (!config.slm.enabled) return handler_error("SLM_DISABLED", "SLM is disabled in configuration");
  const std::vector<ChunkIn> chunks = read_chunks(payload);
  if (chunks.empty()) return handler_error("EMPTY_CHUNKS", "no chunks provided for SLM detection");
  const std::vector<std::string> targets = choose_targets(payload, config);
  if (targets.empty()) return handler_error("SLM_DISABLED", "slm.target_entities is empty");

  auto field = [&](const char* key) {
    auto it = payload.find(key);
    return it != payload.end() ? *it : Json::array();
  };
  const std::vector<PriorRef> regex_priors = parse_priors(field("regex_entities"));
  const std::vector<PriorRef> gliner_priors = parse_priors(field("gliner_entities"));
  std::vector<PriorRef> all_priors = regex_priors;
  all_priors.insert(all_priors.end(), gliner_priors.begin(), gliner_priors.end());

  const std::string mode = mode_word(config.slm.mode);
  const bool skip_dense = config.slm.skip_dense_chunks;
  const double threshold = config.fusion.overlap_iou_threshold;
  SlmEngineAccess::Impl& e = SlmEngineAccess::impl(engine);
  const auto deadline = deadline_after(e.now(), config.slm.timeout_seconds);

  if (auto loaded = ensure_loaded(engine, config, span_engine, false); !loaded)
    return std::unexpected(std::move(loaded.error()));

  const std::string model = e.model_name.empty() ? config.slm.model : e.model_name;
  const std::string model_version = e.model_version.empty() ? "unknown" : e.model_version;
  const std::string device = e.device;
  const std::uint64_t batch_size = std::max<std::uint64_t>(config.slm.batch_size, 1);
  const auto max_tokens = static_cast<std::int32_t>(std::min<std::uint32_t>(
      config.slm.max_tokens, static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())));

  std::vector<SlmNewEntity> found;
  Json rejected = Json::array(), validated = Json::array();
  std::uint64_t retries = 0, skipped_dense = 0, prompt_tokens = 0;
  double inference_ms = 0;
  bool timed_out = false;

  for (std::size_t k = 0; k < chunks.size(); ++k) {
    const ChunkIn& chunk = chunks[k];
    std::vector<PriorRef> chunk_priors;
    for (const PriorRef* p : priors_for_chunk(all_priors, chunk.id)) chunk_priors.push_back(*p);

    if (skip_dense && chunk_is_dense(chunk.text, chunk_priors, targets)) {
      ++skipped_dense;
      continue;
    }
    if (deadline && e.now() >= *deadline) {
      timed_out = true;
      break;
    }

    const auto messages =
        build_messages(chunk.id, chunk.page_start, chunk.text, regex_priors, gliner_priors, targets, mode);
    std::uint64_t bytes = 0;
    for (const auto& m : messages) bytes += m.content.size();
    prompt_tokens += std::max<std::uint64_t>(1, bytes / 4);

    const auto started = e.now();
    auto answer = e.model->generate(messages, max_tokens, config.slm.temperature);
    if (!answer) continue;
    auto parsed = parse_slm_output(*answer);
    bool repaired = false;
    if (!parsed) {
      auto second = e.model->generate(repair_messages(messages, *answer, mode), max_tokens, config.slm.temperature);
      if (!second) continue;
      parsed = parse_slm_output(*second);
      if (!parsed) continue;
      repaired = true;
    }
    const double chunk_ms = elapsed_ms(started, e.now());
    if (repaired) ++retries;

    const std::string batch_id = "batch_" + std::to_string(k / batch_size) + "_" + std::to_string(k % batch_size);
    const Json provenance{{"batch_id", batch_id},
                          {"device", device},
                          {"model", model},
                          {"model_version", model_version},
                          {"source", "slm"}};
    auto grounded =
        ground_entities(candidates_of(*parsed, chunk, provenance), chunk.text, targets, mode == "completion");
    for (auto& kept : drop_duplicates(std::move(grounded), chunk_priors, threshold)) found.push_back(std::move(kept));
    if (mode != "completion") review_items(*parsed, rejected, validated);
    inference_ms += chunk_ms;
  }

  Json entities = Json::array();
  for (const auto& entity : found) entities.push_back(entity_json(entity));
  Json stats = Json::object();
  stats["chunk_count"] = chunks.size();
  stats["inference_ms"] = inference_ms;
  stats["new_count"] = entities.size();
  stats["prompt_tokens_est"] = prompt_tokens;
  stats["rejected_count"] = rejected.size();
  stats["retries"] = retries;
  stats["skipped_dense"] = skipped_dense;
  stats["timed_out"] = timed_out;
  stats["validated_count"] = validated.size();

  Json reply = Json::object();
  auto doc = payload.find("document_id");
  reply["document_id"] = doc != payload.end() && doc->is_string() ? *doc : Json(nullptr);
  reply["new_entities"] = std::move(entities);
  reply["rejected_entities"] = std::move(rejected);
  reply["stats"] = std::move(stats);
  reply["validated_entities"] = std::move(validated);
  return reply;
}

}  // namespace zorvin::slm
