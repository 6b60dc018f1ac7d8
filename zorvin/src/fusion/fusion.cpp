// "fusion_merge", "fusion_info" and "fusion_health": the detections of the
// pattern rules, the span model and the language model merged into one list.
// Tested by tests/fusion/fusion_test.cpp and tests/service/text_process_test.cpp.
#include "fusion/fusion.h"

#include <chrono>
#include <cmath>
#include <unordered_set>

#include <orvek/protocol/protocol.h>

#include "entity.h"
#include "entity/record.h"

namespace zorvin::fusion {
namespace {

using IdSet = std::unordered_set<std::string>;

// Collects the string members of an array field. A missing field, another type or a non-string
// member adds nothing, so a malformed list acts like a shorter one and raises no error.
IdSet read_ids(const Json& payload, const char* key) {
  IdSet ids;
  if (!payload.is_object()) return ids;
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_array()) return ids;
  for (const Json& v : *it) {
    if (v.is_string()) ids.insert(v.get<std::string>());
  }
  return ids;
}

// The negated comparison also catches NaN, which becomes 0.
double clamp01(double v) {
  if (!(v >= 0.0)) return 0.0;
  return v > 1.0 ? 1.0 : v;
}

// Compares exactly, relying on read_entity having trimmed and lower-cased the source. Manual
// entries share the language model's weight, and an unlisted source gets 0.5.
double source_weight(const SidecarConfig& config, const std::string& source) {
  if (source == "regex") return config.fusion.regex_weight;
  if (source == "gliner") return config.fusion.gliner_weight;
  if (source == "slm" || source == "manual") return config.fusion.slm_weight;
  return 0.5;
}

// Span length for choosing the representative: offsets when both are
// present, else the text's UTF-8 length.
__int128 span_length(const PriorEntity& e) {
  // Subtracts in 128 bits because the distance between two signed 64-bit offsets can exceed 64
  // bits.
  if (e.start && e.end) return static_cast<__int128>(*e.end) - *e.start;
  return static_cast<__int128>(e.text.size());
}

// Cuts confidence to thousandths for tie-breaking, so 0.9001 and 0.9009 both become 900 and count
// as equal.
std::int64_t confidence_key(double c) { return static_cast<std::int64_t>(std::trunc(c * 1000.0)); }

// Objects are filled key by key: an initializer list would copy every value.
Json contributor(const PriorEntity& m, const std::string& source) {
  Json c = Json::object();
  c["confidence"] = m.confidence;
  c["id"] = m.id;
  c["rule"] = entity::optional_json(m.rule);
  c["source"] = source;
  return c;
}

// A null `confidence` leaves the key out altogether; merge_group uses that for "validated"
// entries, which carry no score of their own.
Json history_entry(const char* action, const std::string& source, const std::string& id, const double* confidence) {
  Json detail = Json::object();
  if (confidence) detail["confidence"] = *confidence;
  detail["entity_id"] = id;
  detail["source"] = source;
  Json entry = Json::object();
  entry["action"] = action;
  entry["detail"] = std::move(detail);
  return entry;
}

}  // namespace

// One fused record from a non-empty group.
Json merge_group(const std::vector<const PriorEntity*>& group, const SidecarConfig& config, const IdSet& validated) {
  // The group must not be empty, as front() is read unchecked.
  const PriorEntity* rep = group.front();
  for (std::size_t i = 1; i < group.size(); ++i) {
    const PriorEntity* m = group[i];
    __int128 lm = span_length(*m);
    __int128 lr = span_length(*rep);
    // The longest span wins, then the higher confidence in thousandths. Because of the >=, a full
    // tie goes to the later member, so the order of the input lists affects which text is shown.
    if (lm > lr || (lm == lr && confidence_key(m->confidence) >= confidence_key(rep->confidence))) rep = m;
  }

  std::vector<std::string> sources;
  std::vector<std::pair<std::string, double>> weights;
  Json contributors = Json::array();
  Json history = Json::array();
  const std::string* rule = nullptr;
  // A linear search keeps `sources` free of duplicates and in order of first appearance, which is
  // the order written to the output.
  auto has_source = [&](const std::string& s) {
    for (const auto& x : sources) {
      if (x == s) return true;
    }
    return false;
  };
  for (const PriorEntity* m : group) {
    const std::string& w = m->source;
    if (!has_source(w)) sources.push_back(w);
    contributors.push_back(contributor(*m, w));
    // Added for each member, not for each distinct source, so two detections by one source both
    // raise the combined confidence.
    weights.emplace_back(w, m->confidence);
    // Takes the first rule in group order, whichever member became the representative. The pointer
    // refers into that member, which outlives this call.
    if (!rule && m->rule) rule = &*m->rule;
    history.push_back(history_entry("detected", w, m->id, &m->confidence));
    // Records without an id share the empty string, so they are kept from matching an empty entry
    // in the validated set.
    if (!m->id.empty() && validated.contains(m->id)) {
      static const std::string kSlm = "slm";
      history.push_back(history_entry("validated", kSlm, m->id, nullptr));
      // A confirmation counts as one extra contribution at the member's own confidence, and only
      // while the language model is not yet among the sources. Further confirmations in the group
      // add history entries but no more weight.
      if (!has_source("slm")) {
        sources.emplace_back("slm");
        weights.emplace_back("slm", m->confidence);
        contributors.push_back(contributor(*m, "slm"));
      }
    }
  }

  // Treats the contributions as independent: p is the chance that all of them are wrong.
  // Confidences 0.8 and 0.5 with weights 1.0 and 0.6 give 0.8 and 0.3, so p = 0.2 * 0.7 = 0.14 and
  // the result is 0.86.
  double p = 1.0;
  for (const auto& [w, c] : weights) {
    // Clamped again after weighting, since a configured weight above 1 could push the product past
    // 1 and make p negative.
    double t = clamp01(clamp01(c) * source_weight(config, w));
    p = p * (1.0 - t);
  }
  double confidence = clamp01(1.0 - p);

  Json out = Json::object();
  out["id"] = orvek::protocol::uuid_v4();
  out["label"] = rep->label;
  out["text"] = rep->text;
  entity::write_span(out, rep->start, rep->end);
  out["page"] = entity::optional_json(rep->page);
  out["chunk"] = entity::optional_json(rep->chunk);
  out["confidence"] = confidence;
  out["sources"] = sources;
  out["status"] = "accepted";
  out["rule"] = rule ? Json(*rule) : Json(nullptr);
  out["history"] = std::move(history);
  Json provenance = Json::object();
  provenance["confidence"] = confidence;
  provenance["contributors"] = std::move(contributors);
  provenance["sources"] = sources;
  out["provenance"] = std::move(provenance);
  return out;
}

// Reads the three lists, drops rejected records, groups the rest and merges each group into one
// record. Malformed elements are skipped along the way; only disabled fusion or an empty remainder
// gives an error here.
HandlerResult fusion_merge(const SidecarConfig& config, const Json& payload) {
  if (!config.fusion.enabled) return handler_error("FUSION_DISABLED", "fusion is disabled in configuration");
  const auto started = std::chrono::steady_clock::now();

  const IdSet rejected = read_ids(payload, "slm_rejected_ids");
  const IdSet validated = read_ids(payload, "slm_validated_ids");

  std::vector<PriorEntity> read;
  // The lists are appended in this order, and grouping walks records in order, so pattern matches
  // open groups before the models' detections are tried against them.
  std::size_t input_regex = read_entity_list(payload, "regex_entities", "regex", read);
  std::size_t input_gliner = read_entity_list(payload, "gliner_entities", "gliner", read);
  std::size_t input_slm = read_entity_list(payload, "slm_new_entities", "slm", read);

  std::vector<PriorEntity> entities;
  entities.reserve(read.size());
  std::size_t rejected_dropped = 0;
  for (PriorEntity& e : read) {
    // Rejection goes by id alone and applies to all three lists; a record without an id cannot be
    // rejected. The input counts above were taken earlier and still include the dropped records.
    if (!e.id.empty() && rejected.contains(e.id)) {
      ++rejected_dropped;
    } else {
      entities.push_back(std::move(e));
    }
  }
  // Also reached when records were given but all of them were rejected.
  if (entities.empty()) return handler_error("EMPTY_INPUT", "no entities provided for fusion");

  auto groups = group_entities(entities, config.fusion.overlap_iou_threshold);
  Json fused = Json::array();
  std::vector<const PriorEntity*> members;
  for (const auto& group : groups) {
    members.clear();
    // These pointers stay valid because `entities` is not changed after grouping.
    for (std::size_t i : group) members.push_back(&entities[i]);
    fused.push_back(merge_group(members, config, validated));
  }

  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
  Json document_id = nullptr;
  if (payload.is_object()) {
    // The document id is echoed as it came, whatever its JSON type, and is null when absent.
    if (auto it = payload.find("document_id"); it != payload.end()) document_id = *it;
  }
  Json stats = Json::object();
  stats["input_regex"] = input_regex;
  stats["input_gliner"] = input_gliner;
  stats["input_slm_new"] = input_slm;
  stats["rejected_dropped"] = rejected_dropped;
  stats["merge_groups"] = groups.size();
  stats["output_count"] = fused.size();
  stats["duration_ms"] = elapsed.count();

  Json data = Json::object();
  data["document_id"] = std::move(document_id);
  data["entities"] = std::move(fused);
  data["stats"] = std::move(stats);
  return data;
}

// Reports the settings even while fusion is disabled; nothing is merged or measured.
Json info(const SidecarConfig& config) {
  const auto& f = config.fusion;
  return Json{{"enabled", f.enabled},
              {"gliner_weight", f.gliner_weight},
              {"overlap_iou_threshold", f.overlap_iou_threshold},
              {"regex_weight", f.regex_weight},
              {"slm_weight", f.slm_weight},
              {"timeout_seconds", 60}};
}

// Merging needs no loaded model, so `ready` is fixed at true; `enabled` tells whether fusion_merge
// would refuse.
Json health(const SidecarConfig& config) {
  const auto& f = config.fusion;
  return Json{{"enabled", f.enabled},
              {"gliner_weight", f.gliner_weight},
              {"ready", true},
              {"regex_weight", f.regex_weight},
              {"slm_weight", f.slm_weight}};
}

}  // namespace zorvin::fusion
