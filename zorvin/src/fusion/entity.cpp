// Fusion's entity reader and merge test. Tested by tests/fusion/fusion_test.cpp.
#include "entity.h"

#include <algorithm>

#include <orvek/text/text.h>
#include "entity/record.h"

namespace zorvin::fusion {
namespace tu = orvek::text;
namespace {}  // namespace

// Checks label and text first, since without them there is no record, and fills the other fields
// with fallbacks. `list_source` names the list the element came from and stands in for a missing
// or blank source.
std::optional<PriorEntity> read_entity(const Json& element, std::string_view list_source) {
  if (!element.is_object()) return std::nullopt;
  PriorEntity e;
  auto label = element.find("label");
  if (label == element.end() || !label->is_string()) return std::nullopt;
  e.label = std::string(tu::trim(label->get_ref<const std::string&>()));
  if (e.label.empty()) return std::nullopt;
  auto text = element.find("text");
  if (text == element.end() || !text->is_string()) return std::nullopt;
  e.text = std::string(tu::trim(text->get_ref<const std::string&>()));
  if (e.text.empty()) return std::nullopt;

  auto source = element.find("source");
  std::string_view raw_source = source != element.end() && source->is_string()
                                    ? std::string_view(source->get_ref<const std::string&>())
                                    : list_source;
  // Lower case lets later exact comparisons work: " Regex " becomes "regex" and gets that source's
  // weight and default confidence.
  e.source = tu::to_lower(tu::trim(raw_source));
  if (e.source.empty()) e.source = std::string(list_source);

  // An offset out of the signed range, or not an integer, is no offset.
  auto span = entity::read_span<entity::Offsets::Exact>(element);
  e.start = span.start;
  e.end = span.end;
  // Keeps start <= end, which the length and overlap arithmetic rely on: 9 and 4 become 4 and 9.
  if (e.start && e.end && *e.start > *e.end) std::swap(e.start, e.end);

  auto confidence = element.find("confidence");
  if (confidence != element.end() && confidence->is_number()) {
    e.confidence = confidence->get<double>();
  } else {
    // Depends on the source settled above, so this step must come after it. A pattern match
    // without a number counts as certain, anything else as even odds.
    e.confidence = e.source == "regex" ? 1.0 : 0.5;
  }
  // std::clamp keeps a NaN; no JSON number is one, but stay in range anyway.
  if (!(e.confidence >= 0.0)) e.confidence = 0.0;
  if (e.confidence > 1.0) e.confidence = 1.0;

  auto id = element.find("id");
  if (id != element.end() && id->is_string()) e.id = id->get<std::string>();

  auto page = element.find("page");
  if (page != element.end()) {
    // Unsigned is tested first so that pages above the signed maximum are kept; a negative or
    // fractional page leaves the field empty.
    if (page->is_number_unsigned()) {
      e.page = page->get<std::uint64_t>();
    } else if (page->is_number_integer() && page->get<std::int64_t>() >= 0) {
      e.page = static_cast<std::uint64_t>(page->get<std::int64_t>());
    }
  }
  if (const std::string* chunk = entity::string_member(element, "chunk")) e.chunk = *chunk;
  if (const std::string* rule = entity::string_member(element, "rule")) e.rule = *rule;
  // The untrimmed chunk is kept for output, while comparisons use this trimmed key.
  if (e.chunk) e.chunk_key = std::string(tu::trim(*e.chunk));
  return e;
}

std::size_t read_entity_list(const Json& payload, std::string_view key, std::string_view list_source,
                             std::vector<PriorEntity>& out) {
  if (!payload.is_object()) return 0;
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_array()) return 0;
  std::size_t count = 0;
  for (const Json& element : *it) {
    if (auto e = read_entity(element, list_source)) {
      out.push_back(std::move(*e));
      ++count;
    }
  }
  return count;
}

// For 0 to 10 and 5 to 15 the overlap is 5 and the union 10 + 10 - 5 = 15, giving about 0.33.
// Spans that merely touch give 0.
double overlap_ratio(const PriorEntity& a, const PriorEntity& b) {
  if (!a.start || !a.end || !b.start || !b.end) return 0.0;
  using i128 = __int128;
  i128 overlap = static_cast<i128>(std::min(*a.end, *b.end)) - static_cast<i128>(std::max(*a.start, *b.start));
  if (overlap <= 0) return 0.0;
  i128 uni = (static_cast<i128>(*a.end) - *a.start) + (static_cast<i128>(*b.end) - *b.start) - overlap;
  if (uni <= 0) return 0.0;
  return static_cast<double>(overlap) / static_cast<double>(uni);
}

// The tests run from cheap to costly, and label and place can each rule a pair out before spans
// are compared.
bool same_entity(const PriorEntity& e, const PriorEntity& m, double threshold) {
  if (e.label != m.label) return false;
  // Chunks decide the place when both records have one, and pages are then ignored. Otherwise
  // differing pages separate the records, and a place known on one side only does not.
  if (!e.chunk_key.empty() && !m.chunk_key.empty()) {
    if (e.chunk_key != m.chunk_key) return false;
  } else if (e.page && m.page && *e.page != *m.page) {
    return false;
  }
  if (e.start && e.end && m.start && m.end && *e.start == *m.start && *e.end == *m.end) return true;
  // Equal text is enough only when a start is missing; two located mentions of the same name stay
  // apart unless their spans agree.
  if (e.text == m.text && (!e.start || !m.start)) return true;
  // With a threshold of 0 or less this holds even for spans that do not overlap, so label and
  // place alone decide.
  return overlap_ratio(e, m) >= threshold;
}

}  // namespace zorvin::fusion
