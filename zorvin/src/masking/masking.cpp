// "masking_apply", "masking_info" and "masking_health": replacement of every
// active entity's text in the page texts by a placeholder, synthetic tag,
// block run or digest, with the mapping back to the replaced texts.
//
// masking_apply runs in named steps: read_settings, read_pages,
// parse_entities, unique_needles, choose_spans (spans.cpp: the pages read as
// one document with a mark between pages; all needles found in one pass,
// plus the places where a needle's words stand apart by white space, a page
// break or invisible characters; bands of the document when matches are
// many), number_values, rebuild_pages (rebuild.cpp: each page's replacements
// and sizes, then the pages written, a value cut by a page break masked on
// both) and assemble_result. Tested by tests/masking/masking_test.cpp,
// tests/masking/places_test.cpp and tests/service/text_process_test.cpp.
#include "masking/masking.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include <orvek/protocol/protocol.h>
#include <orvek/search/invisible.h>
#include <orvek/text/text.h>
#include "entity/record.h"
#include "rebuild.h"
#include "spans.h"
#include "text_set.h"

namespace zorvin::masking {
namespace tu = orvek::text;
namespace {

const std::string* text_of(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

std::uint32_t page_number_of(const Json& element) {
  if (!element.is_object()) return 1;
  auto it = element.find("page_number");
  if (it == element.end()) return 1;
  if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>() & 0xFFFFFFFFu);
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(it->get<std::int64_t>()) & 0xFFFFFFFFu);
  }
  return 1;
}

// Whether a status, lower-cased, is "rejected" (ASCII text needs no case
// tables: its full lower-case mapping is the ASCII one).
bool rejected(std::string_view status) {
  if (!tu::is_ascii(status)) return tu::to_lower(status) == "rejected";
  constexpr std::string_view kRejected = "rejected";
  if (status.size() != kRejected.size()) return false;
  for (std::size_t i = 0; i < status.size(); ++i) {
    const char c = status[i] >= 'A' && status[i] <= 'Z' ? static_cast<char>(status[i] + 32) : status[i];
    if (c != kRejected[i]) return false;
  }
  return true;
}

std::vector<MaskEntity> parse_entities(const Json& payload) {
  std::vector<MaskEntity> out;
  if (!payload.is_object()) return out;
  auto it = payload.find("entities");
  if (it == payload.end() || !it->is_array()) return out;
  out.reserve(it->size());
  for (const Json& element : *it) {
    MaskEntity e;
    e.raw = &element;
    if (element.is_object()) {
      const auto& members = element.get_ref<const Json::object_t&>();
      // Looked up by views: no key is measured or copied for each comparison.
      auto member = [&](std::string_view key) -> const Json* {
        auto it = members.find(key);
        return it == members.end() ? nullptr : &it->second;
      };
      if (const Json* text = member("text"); text && text->is_string()) e.text = text->get_ref<const std::string&>();
      if (const Json* label = member("label"); label && label->is_string())
        e.label = label->get_ref<const std::string&>();
      // Offsets are non-negative; any other value places the entity nowhere.
      constexpr auto kOffsets = entity::Offsets::NonNegative;
      if (const Json* start = member("start")) e.start = entity::read_offset<kOffsets>(*start);
      if (const Json* end = member("end")) e.end = entity::read_offset<kOffsets>(*end);
      if (const Json* status = member("status"); status && status->is_string())
        e.active = !rejected(status->get_ref<const std::string&>());
    }
    out.push_back(e);
  }
  return out;
}

// Distinct trimmed texts of the active entities, most characters first (a
// text that folds to nothing last); for
// equal texts the first entity in input order names the needle. (Equal texts
// have equal lengths, so keeping the first of each text before the stable
// sort gives what sorting first would.) `needle_of` gets, per active entity,
// the number of the needle of its text, or kNoNeedle for a blank text.
constexpr std::uint32_t kNoNeedle = ~std::uint32_t{0};
std::vector<Needle> unique_needles(const std::vector<const MaskEntity*>& active,
                                   std::vector<std::uint32_t>& needle_of) {
  struct Item {
    std::size_t chars;
    Needle needle;
    std::uint32_t id;  // in `seen`
  };
  std::vector<Item> items;
  TextSet seen(active.size());
  needle_of.assign(active.size(), kNoNeedle);
  // The texts lie spread over the payload: each is fetched a few entities
  // ahead of its turn (and the set hashes it a few turns ahead again).
  constexpr std::size_t kAhead = 8;
  seen.insert_each(
      active.size(),
      [&](std::size_t i) {
        if (i + kAhead < active.size()) __builtin_prefetch(active[i + kAhead]->text.data());
        return tu::trim(active[i]->text);
      },
      [&](std::size_t i, std::uint32_t id, bool fresh) {
        needle_of[i] = id;
        if (!fresh) return;
        const std::string_view t = seen.text(id);
        // A text a reader does not see at all (a tatweel fill line) is
        // placed after every other: the others are masked as if it were
        // not there, and it masks what they leave of its own places.
        const bool unseen = orvek::search::invisible_at(t, 0) != 0 && FlexibleMatcher::folded(t).empty();
        const std::size_t chars = unseen ? 0 : tu::char_count(t);
        items.push_back(Item{chars, Needle{t, active[i]}, id});
      });
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.chars > b.chars; });
  std::vector<Needle> needles;
  needles.reserve(items.size());
  std::vector<std::uint32_t> by_id(items.size());
  for (const Item& item : items) {
    by_id[item.id] = static_cast<std::uint32_t>(needles.size());
    needles.push_back(item.needle);
  }
  for (std::uint32_t& n : needle_of) {
    if (n != kNoNeedle) n = by_id[n];
  }
  return needles;
}

}  // namespace

std::string placeholder_base(std::string_view label, std::string_view placeholder) {
  if (placeholder.empty() || placeholder == "[REDACTED]") {
    std::string_view t = tu::trim(label);
    return std::string(t.empty() ? kRedacted : t);
  }
  std::string_view t = tu::trim(placeholder);
  if (t.empty()) return std::string(kRedacted);
  if (t.size() > 1 && t.front() == '[' && t.back() == ']') {
    std::string_view inner = t.substr(1, t.size() - 2);
    return std::string(inner.empty() ? kRedacted : inner);
  }
  return std::string(t);
}

namespace {

Settings read_settings(const SidecarConfig& config, const Json& p) {
  const std::string* strategy_text = text_of(p, "strategy");
  Settings s;
  s.strategy = tu::to_lower(strategy_text ? *strategy_text : config.masking.default_strategy);
  const std::string* placeholder_text = text_of(p, "placeholder");
  s.placeholder = placeholder_text ? std::string_view(*placeholder_text) : config.masking.placeholder;
  s.preserve_length = config.masking.preserve_length;
  s.hash_key_file = config.masking.hash_key_file;
  if (auto it = p.find("preserve_length"); it != p.end() && it->is_boolean()) s.preserve_length = it->get<bool>();
  if (auto it = p.find("entities_applied"); it != p.end() && it->is_boolean()) s.list_applied = it->get<bool>();

  return s;
}

// The pages, else the single text as page 1.
std::vector<Page> read_pages(const Json& p) {
  std::vector<Page> pages;
  if (auto it = p.find("pages"); it != p.end() && it->is_array()) {
    pages.reserve(it->size());
    for (const Json& element : *it) {
      Page page;
      page.number = page_number_of(element);
      if (const std::string* t = text_of(element, "text")) page.text = *t;
      pages.push_back(page);
    }
  }
  if (pages.empty()) {
    auto it = p.find("text");
    if (it == p.end()) it = p.find("masked_text");
    if (it != p.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      pages.push_back(Page{1, it->get_ref<const std::string&>()});
    }
  }
  return pages;
}

// The number of each needle's value: equal values under one label key share
// a number, and numbers under each key follow the document's order.
std::vector<std::uint64_t> number_values(const std::vector<Needle>& needles, const Placement& placed) {
  const auto& first_seen = placed.first_seen;
  // Sorted with their keys beside them: the keys are not looked up at random.
  struct Keyed {
    FirstSeen seen;
    std::uint32_t k;
  };
  std::vector<Keyed> keyed;
  for (std::uint32_t k = 0; k < needles.size(); ++k) {
    if (first_seen[k]) keyed.push_back(Keyed{*first_seen[k], k});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.seen < b.seen; });
  std::vector<std::uint32_t> order;
  order.reserve(keyed.size());
  for (const Keyed& item : keyed) order.push_back(item.k);
  // Values that differ only in white space and invisible characters share a
  // number. Needle texts are distinct, so only a needle with white space
  // other than single blanks or an invisible character can share its value
  // with another one (and even then the first needle's
  // flexible search nearly always takes the places of both).
  std::vector<std::uint64_t> number(needles.size(), 0);
  // A document has few labels: each label as received is upper-cased once.
  std::unordered_map<std::string_view, std::uint64_t*> counter_of;  // label as received
  std::unordered_map<std::string, std::uint64_t> counters;          // label key
  std::unordered_map<std::string, std::uint64_t> numbered;          // label key, NUL, value
  constexpr std::size_t kAhead = 8;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i + kAhead < order.size()) __builtin_prefetch(needles[order[i + kAhead]].entity);
    const std::uint32_t k = order[i];
    const std::string_view label = needles[k].entity->label;
    if (!placed.uneven) {
      auto [it, fresh] = counter_of.emplace(label, nullptr);
      if (fresh) {
        std::string key = tu::to_upper(tu::trim(label));
        if (key.empty()) key = kRedacted;
        it->second = &counters[std::move(key)];  // unordered_map values stay put
      }
      number[k] = ++*it->second;
      continue;
    }
    std::string key = tu::to_upper(tu::trim(label));
    if (key.empty()) key = kRedacted;
    std::string pair = key;
    pair.push_back('\0');
    pair += FlexibleMatcher::value_form(needles[k].text);
    auto [it, fresh] = numbered.emplace(std::move(pair), 0);
    if (fresh) it->second = ++counters[key];
    number[k] = it->second;
  }
  return number;
}

// What became of each needle's value: a needle that holds the value of a
// placed needle in another spelling (other white space, invisible
// characters) finds the same places, which that needle's search took first,
// so its value is masked though its own text got no span. Only uneven
// needles can spell one value two ways.
std::vector<Outcome> value_outcomes(const std::vector<Needle>& needles, const Placement& placed) {
  std::vector<Outcome> outcome = placed.outcome;
  if (!placed.uneven) return outcome;
  std::unordered_set<std::string> placed_values;
  for (std::size_t k = 0; k < needles.size(); ++k) {
    if (outcome[k] == Outcome::kPlaced) placed_values.insert(FlexibleMatcher::value_form(needles[k].text));
  }
  for (std::size_t k = 0; k < needles.size(); ++k) {
    if (outcome[k] == Outcome::kOverlapped && placed_values.contains(FlexibleMatcher::value_form(needles[k].text)))
      outcome[k] = Outcome::kPlaced;
  }
  return outcome;
}

// The words of entities_skipped: why an entity's text got no span.
std::string_view skip_reason(Outcome outcome) { return outcome == Outcome::kOverlapped ? "overlapped" : "not_found"; }

// entities_skipped: every active entity whose value was left unmasked
// (`outcome` of value_outcomes), in input order.
Json skipped_entities(const std::vector<const MaskEntity*>& active, const std::vector<std::uint32_t>& needle_of,
                      const std::vector<Outcome>& outcome) {
  Json out = Json::array();
  for (std::size_t i = 0; i < active.size(); ++i) {
    const std::uint32_t k = needle_of[i];
    if (k == kNoNeedle || outcome[k] == Outcome::kPlaced) continue;
    const MaskEntity& e = *active[i];
    const std::string* id = text_of(*e.raw, "id");
    Json entry = Json::object();
    entry["id"] = id ? Json(*id) : Json(nullptr);
    entry["label"] = e.label;
    entry["reason"] = skip_reason(outcome[k]);
    entry["text"] = tu::trim(e.text);
    out.push_back(std::move(entry));
  }
  return out;
}

// The reply: masked pages and text, mapping, report and counts.
Json assemble_result(const Json& p, const std::vector<Page>& pages, std::size_t entity_total, Json skipped,
                     std::uint64_t skipped_needles, const Settings& settings, Rebuilt rebuilt,
                     std::chrono::steady_clock::time_point started, std::size_t accepted) {
  std::vector<std::string>& masked = rebuilt.masked;
  std::size_t total = pages.size() > 1 ? 2 * (pages.size() - 1) : 0;
  for (const std::string& m : masked) total += m.size();
  std::string masked_text;
  masked_text.reserve(total);
  Json masked_pages = Json::array();
  masked_pages.get_ref<Json::array_t&>().reserve(pages.size());
  for (std::size_t pi = 0; pi < pages.size(); ++pi) {
    if (pi > 0) masked_text += "\n\n";
    masked_text += masked[pi];
    Json page = Json::object();
    page["page_number"] = pages[pi].number;
    page["text"] = std::move(masked[pi]);
    masked_pages.push_back(std::move(page));
  }
  std::map<std::string_view, std::uint64_t> by_label;
  for (std::size_t id = 0; id < rebuilt.labels.size(); ++id)
    by_label[rebuilt.labels[id]] = rebuilt.applied_per_label[id];

  auto copy_or_null = [&](const char* key) {
    auto it = p.find(key);
    return it == p.end() ? Json(nullptr) : *it;
  };
  Json by_label_json = Json::object();
  for (const auto& [label, count] : by_label) by_label_json[std::string(label)] = count;
  Json report = Json::object();
  report["accepted"] = accepted;
  report["by_label"] = std::move(by_label_json);
  report["document_id"] = copy_or_null("document_id");
  report["entity_total"] = entity_total;
  report["filename"] = copy_or_null("filename");
  report["rejected"] = entity_total - accepted;
  report["strategy"] = settings.strategy;

  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
  Json stats = Json::object();
  stats["duration_ms"] = elapsed.count();
  stats["entities_applied"] = rebuilt.applied;
  stats["entities_skipped"] = skipped_needles;
  stats["mapping_conflicts"] = rebuilt.conflicts;
  stats["pages"] = pages.size();

  Json data = Json::object();
  if (settings.list_applied) data["entities_applied"] = orvek::protocol::raw_json(std::move(rebuilt.entities_applied));
  data["entities_skipped"] = std::move(skipped);
  data["mapping"] = mapping_json(rebuilt);
  data["masked_pages"] = std::move(masked_pages);
  data["masked_text"] = std::move(masked_text);
  data["report"] = std::move(report);
  data["stats"] = std::move(stats);
  return data;
}

}  // namespace

HandlerResult masking_apply(const SidecarConfig& config, const Json& payload) {
  if (!config.masking.enabled) return handler_error("MASKING_DISABLED", "masking is disabled in configuration");
  const auto started = std::chrono::steady_clock::now();
  static const Json kEmpty = Json::object();
  const Json& p = payload.is_object() ? payload : kEmpty;

  const Settings settings = read_settings(config, p);
  const std::vector<Page> pages = read_pages(p);
  bool any_text = false;
  for (const Page& page : pages) any_text = any_text || !page.text.empty();
  if (!any_text) return handler_error("EMPTY_TEXT", "no page text provided for masking");

  const std::vector<MaskEntity> entities = parse_entities(p);
  std::vector<const MaskEntity*> active;
  for (const MaskEntity& e : entities) {
    if (e.active) active.push_back(&e);
  }
  std::vector<std::uint32_t> needle_of;
  const std::vector<Needle> needles = unique_needles(active, needle_of);
  const Document doc(pages);
  if (doc.text().size() >= Span::kLoose) {
    return handler_error("OUTPUT_TOO_LARGE", fmt::format("pages exceed {} bytes", Span::kLoose - 1));
  }
  const Placement placed = choose_spans(doc, pages, needles);
  const std::vector<std::uint64_t> number = number_values(needles, placed);
  auto rebuilt = rebuild_pages(doc, pages, needles, placed, number, settings);
  if (!rebuilt) return std::unexpected(std::move(rebuilt.error()));
  const std::vector<Outcome> outcome = value_outcomes(needles, placed);
  std::uint64_t skipped_needles = 0;
  for (Outcome o : outcome) skipped_needles += o == Outcome::kPlaced ? 0 : 1;
  return assemble_result(p, pages, entities.size(), skipped_entities(active, needle_of, outcome), skipped_needles,
                         settings, std::move(*rebuilt), started, active.size());
}

Json info(const SidecarConfig& config) {
  const auto& m = config.masking;
  Json data = Json::object();
  data["default_strategy"] = m.default_strategy;
  data["enabled"] = m.enabled;
  data["host_formats"] = Json::array({"pdf", "docx"});
  data["inplace_formats"] = Json::array();
  data["note"] = "pdf/docx export is host-side (phase 03b) when zorvin.masking=native";
  data["placeholder"] = m.placeholder;
  data["preserve_length"] = m.preserve_length;
  data["supported_formats"] = Json::array({"txt", "json"});
  data["supported_strategies"] = Json::array({"blackbox", "placeholder", "hash", "synthetic"});
  data["timeout_seconds"] = 120;
  return data;
}

Json health(const SidecarConfig& config) {
  const auto& m = config.masking;
  return Json{{"default_strategy", m.default_strategy}, {"enabled", m.enabled}, {"ready", true}};
}

}  // namespace zorvin::masking
