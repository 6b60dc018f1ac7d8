// Fusion's reading of entity records, and the test that decides whether two
// records name the same thing.
//
//   std::vector<PriorEntity> list;
//   std::size_t n = read_entity_list(payload, "regex_entities", "regex", list);
//   bool merge = same_entity(list[1], list[0], 0.5);
//
// Reading never fails: an element without a usable `label` or `text` is
// skipped and not counted, other unusable values fall back to defaults.
// Tested by tests/fusion/fusion_test.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "config.h"
#include "handler.h"

namespace zorvin::fusion {

struct PriorEntity {
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;  // start <= end when both are present
  std::optional<std::uint64_t> page;
  std::string id;
  std::string label;   // trimmed, never empty
  std::string text;    // trimmed, never empty
  std::string source;  // trimmed, lower case, never empty
  std::optional<std::string> chunk;
  std::optional<std::string> rule;
  double confidence = 0.5;  // in [0, 1]
  std::string chunk_key;    // `chunk` trimmed, empty when absent
};

// Reads one element; nullopt when it is not usable.
std::optional<PriorEntity> read_entity(const Json& element, std::string_view list_source);

// Appends the usable records of payload[key] to `out`; returns how many.
// Rejected ids are not looked at here.
std::size_t read_entity_list(const Json& payload, std::string_view key, std::string_view list_source,
                             std::vector<PriorEntity>& out);

// Overlap of two spans as intersection over union; 0 unless both records carry
// both offsets. Computed in 128 bits, so no payload offsets can overflow it.
double overlap_ratio(const PriorEntity& a, const PriorEntity& b);

// Same label, same place and same span (equal offsets, equal texts where one
// has no start, or an overlap ratio of at least `threshold`).
bool same_entity(const PriorEntity& e, const PriorEntity& m, double threshold);

// Groups records in order: each joins the first group (in opening order)
// that holds a member passing `same_entity`, else opens a new group. Returns
// the groups as lists of indices into `entities`. Indexed, so realistic inputs
// cost about linear time; the result equals the member-by-member walk.
std::vector<std::vector<std::size_t>> group_entities(const std::vector<PriorEntity>& entities, double threshold);

// One fused record from a non-empty group (members in group order): the
// representative's label, text, offsets and place, the combined confidence,
// sources, history and provenance. `validated` holds the language model's
// confirmed ids.
Json merge_group(const std::vector<const PriorEntity*>& group, const SidecarConfig& config,
                 const std::unordered_set<std::string>& validated);

}  // namespace zorvin::fusion
