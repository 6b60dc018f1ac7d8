// "masking_apply", "masking_info" and "masking_health": replacement of every
// active entity's text in the page texts by a placeholder, synthetic tag,
// block run or digest, with the mapping back to the replaced texts.
//
// All needles are found in one pass per page (NeedleMatcher), and the places
// where a needle's words stand apart by other white space around the page's
// line breaks (FlexibleMatcher); a needle is then placed longest first, its
// own offsets before its exact matches before those places, and never over
// a span already taken. Tested by tests/masking/masking_test.cpp and
// tests/service/text_process_test.cpp.
#include "masking/masking.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include <orvek/text/text.h>
#include "masking/matcher.h"
#include "masking/spacing.h"

namespace zorvin::masking {
namespace tu = orvek::text;
namespace {

constexpr std::string_view kRedacted = "REDACTED";

struct Page {
  std::uint32_t number = 1;
  std::string_view text;
};

struct MaskEntity {
  std::string_view text;
  std::string_view label = kRedacted;
  std::optional<std::uint64_t> start;
  std::optional<std::uint64_t> end;
  bool active = true;
  const Json* raw = nullptr;
};

struct Needle {
  std::string_view text;  // trimmed, never empty
  const MaskEntity* entity = nullptr;
};

struct Span {
  std::size_t start;
  std::size_t end;
  std::uint32_t needle;
  bool exact;  // the span text is the needle text (else it differs in white space)
};

// Texts that differ only in white space hold the same value.
bool same_value(std::string_view a, std::string_view b) {
  return a == b || tu::collapse_space(a) == tu::collapse_space(b);
}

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

std::optional<std::uint64_t> offset_value(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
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
      auto text = element.find("text");
      if (text != element.end() && text->is_string()) e.text = text->get_ref<const std::string&>();
      auto label = element.find("label");
      if (label != element.end() && label->is_string()) e.label = label->get_ref<const std::string&>();
      if (auto start = element.find("start"); start != element.end()) e.start = offset_value(*start);
      if (auto end = element.find("end"); end != element.end()) e.end = offset_value(*end);
      auto status = element.find("status");
      if (status != element.end() && status->is_string()) {
        e.active = tu::to_lower(status->get_ref<const std::string&>()) != "rejected";
      }
    }
    out.push_back(e);
  }
  return out;
}

// Distinct trimmed texts of the active entities, most characters first; for
// equal texts the first entity in input order names the needle. (Equal texts
// have equal lengths, so keeping the first of each text before the stable
// sort gives what sorting first would.)
std::vector<Needle> unique_needles(const std::vector<const MaskEntity*>& active) {
  struct Item {
    std::size_t chars;
    Needle needle;
  };
  std::vector<Item> items;
  std::unordered_set<std::string_view> seen;
  seen.reserve(active.size());
  for (const MaskEntity* e : active) {
    std::string_view t = tu::trim(e->text);
    if (t.empty() || !seen.insert(t).second) continue;
    items.push_back(Item{tu::char_count(t), Needle{t, e}});
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.chars > b.chars; });
  std::vector<Needle> needles;
  needles.reserve(items.size());
  for (const Item& item : items) needles.push_back(item.needle);
  return needles;
}

bool on_boundary(std::string_view text, std::size_t pos) {
  return pos == text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

// Byte positions of the characters of one page text, walked only as far as
// asked for.
class CharPositions {
 public:
  void reset() {
    starts_.clear();
    walked_ = 0;
  }
  // Byte position of character number `index`; the end of the text counts
  // as a position. nullopt when the text has fewer characters.
  std::optional<std::size_t> at(std::string_view text, std::uint64_t index) {
    while (starts_.size() <= index && walked_ < text.size()) {
      starts_.push_back(walked_);
      tu::next_char(text, walked_);
    }
    if (index < starts_.size()) return starts_[index];
    if (index == starts_.size() && walked_ >= text.size()) return text.size();
    return std::nullopt;
  }

 private:
  std::vector<std::size_t> starts_;
  std::size_t walked_ = 0;
};

// Bytes of one page already covered by a chosen span. The spans are
// disjoint, so marking and testing cost at most the length of the text per
// needle, the same bound as searching the needle.
class TakenSpans {
 public:
  void reset(std::size_t size) { bits_.assign((size + 63) / 64, 0); }
  bool overlaps(std::size_t start, std::size_t end) const {
    for (std::size_t i = start; i < end;) {
      std::size_t word = i / 64;
      std::size_t bit = i % 64;
      std::size_t n = std::min<std::size_t>(64 - bit, end - i);
      std::uint64_t mask = (n == 64 ? ~0ull : ((1ull << n) - 1)) << bit;
      if (bits_[word] & mask) return true;
      i += n;
    }
    return false;
  }
  void add(std::size_t start, std::size_t end) {
    for (std::size_t i = start; i < end;) {
      std::size_t word = i / 64;
      std::size_t bit = i % 64;
      std::size_t n = std::min<std::size_t>(64 - bit, end - i);
      bits_[word] |= (n == 64 ? ~0ull : ((1ull << n) - 1)) << bit;
      i += n;
    }
  }

 private:
  std::vector<std::uint64_t> bits_;
};

std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 0xF]);
  }
  return out;
}

// The replacement of one span text, or nullopt for an unknown strategy.
std::optional<std::string> make_replacement(std::string_view strategy, std::string_view span_text,
                                            std::string_view label, std::string_view placeholder, bool preserve_length,
                                            std::uint64_t number) {
  if (strategy == "placeholder") return fmt::format("[{}-{}]", placeholder_base(label, placeholder), number);
  if (strategy == "synthetic") return fmt::format("[{}-SYN-{}]", placeholder_base(label, placeholder), number);
  if (strategy == "blackbox") {
    std::size_t n = tu::char_count(span_text);
    std::string out;
    out.reserve(n * 3);
    for (std::size_t i = 0; i < n; ++i) out += "\u2588";
    return out;
  }
  if (strategy == "hash") {
    std::string digest = sha256_hex(span_text);
    if (!preserve_length) return digest;
    std::size_t n = tu::char_count(span_text);
    std::string out;
    out.reserve(n);
    while (out.size() < n) out.append(digest, 0, std::min<std::size_t>(64, n - out.size()));
    return out;
  }
  return std::nullopt;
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

HandlerResult masking_apply(const SidecarConfig& config, const Json& payload) {
  if (!config.masking.enabled) return handler_error("MASKING_DISABLED", "masking is disabled in configuration");
  const auto started = std::chrono::steady_clock::now();
  static const Json kEmpty = Json::object();
  const Json& p = payload.is_object() ? payload : kEmpty;

  const std::string* strategy_text = text_of(p, "strategy");
  const std::string strategy = tu::to_lower(strategy_text ? *strategy_text : config.masking.default_strategy);
  const std::string* placeholder_text = text_of(p, "placeholder");
  const std::string_view placeholder =
      placeholder_text ? std::string_view(*placeholder_text) : config.masking.placeholder;
  bool preserve_length = config.masking.preserve_length;
  if (auto it = p.find("preserve_length"); it != p.end() && it->is_boolean()) preserve_length = it->get<bool>();

  // Pages, else the single text.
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
  bool any_text = false;
  for (const Page& page : pages) any_text = any_text || !page.text.empty();
  if (!any_text) return handler_error("EMPTY_TEXT", "no page text provided for masking");

  const std::vector<MaskEntity> entities = parse_entities(p);
  std::vector<const MaskEntity*> active;
  for (const MaskEntity& e : entities) {
    if (e.active) active.push_back(&e);
  }
  const std::vector<Needle> needles = unique_needles(active);

  // Choose the spans, page by page.
  std::vector<std::string_view> needle_texts;
  needle_texts.reserve(needles.size());
  for (const Needle& n : needles) needle_texts.push_back(n.text);
  NeedleMatcher matcher(needle_texts);
  FlexibleMatcher flexible(needle_texts, matcher);

  struct FirstSeen {
    std::uint32_t page_number;
    std::size_t start;
    std::size_t page_index;
    bool operator<(const FirstSeen& o) const {
      if (page_number != o.page_number) return page_number < o.page_number;
      if (start != o.start) return start < o.start;
      return page_index < o.page_index;
    }
  };
  std::vector<std::optional<FirstSeen>> first_seen(needles.size());
  std::vector<std::vector<Span>> page_spans(pages.size());
  std::vector<NeedleMatcher::Match> matches;
  std::vector<FlexibleMatcher::Match> loose;
  CharPositions chars;
  TakenSpans taken;
  std::vector<std::size_t> needle_chars;
  needle_chars.reserve(needles.size());
  for (const Needle& n : needles) needle_chars.push_back(tu::char_count(n.text));
  for (std::size_t pi = 0; pi < pages.size(); ++pi) {
    const std::string_view text = pages[pi].text;
    matches.clear();
    matcher.find(text, matches);
    loose.clear();
    flexible.find(text, loose);
    if (matches.empty() && loose.empty()) continue;
    std::sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) {
      return a.needle != b.needle ? a.needle < b.needle : a.start < b.start;
    });
    std::sort(loose.begin(), loose.end(), [](const auto& a, const auto& b) {
      return a.needle != b.needle ? a.needle < b.needle : a.start < b.start;
    });
    taken.reset(text.size());
    chars.reset();
    const bool ascii = tu::is_ascii(text);
    auto& spans = page_spans[pi];
    auto take = [&](std::size_t start, std::size_t end, std::uint32_t k, bool exact) {
      taken.add(start, end);
      spans.push_back(Span{start, end, k, exact});
      FirstSeen seen{pages[pi].number, start, pi};
      if (!first_seen[k] || seen < *first_seen[k]) first_seen[k] = seen;
    };
    std::size_t m = 0;
    std::size_t f = 0;
    while (m < matches.size() || f < loose.size()) {
      const std::uint32_t k = m == matches.size() ? loose[f].needle
                              : f == loose.size() ? matches[m].needle
                                                  : std::min(matches[m].needle, loose[f].needle);
      const Needle& needle = needles[k];
      const MaskEntity& e = *needle.entity;
      // The entity's own offsets: bytes first, then characters.
      if (e.start && e.end && *e.start < *e.end) {
        std::optional<std::pair<std::size_t, std::size_t>> range;
        const std::uint64_t s = *e.start;
        const std::uint64_t en = *e.end;
        if (en <= text.size() && en - s == needle.text.size() && on_boundary(text, s) && on_boundary(text, en) &&
            text.substr(s, en - s) == needle.text) {
          range.emplace(s, en);
        } else if (!ascii && en - s == needle_chars[k]) {
          if (auto bs = chars.at(text, s)) {
            if (auto be = chars.at(text, en)) {
              if (*bs < *be && text.substr(*bs, *be - *bs) == needle.text) range.emplace(*bs, *be);
            }
          }
        }
        if (range && !taken.overlaps(range->first, range->second)) take(range->first, range->second, k, true);
      }
      // Every match of the needle's own search that is still free.
      for (; m < matches.size() && matches[m].needle == k; ++m) {
        std::size_t start = matches[m].start;
        std::size_t end = start + needle.text.size();
        if (!taken.overlaps(start, end)) take(start, end, k, true);
      }
      // Then the places where the needle's words stand apart by other white
      // space, such as a line break.
      for (; f < loose.size() && loose[f].needle == k; ++f) {
        const std::size_t start = loose[f].start;
        const std::size_t end = loose[f].end;
        if (!taken.overlaps(start, end)) take(start, end, k, false);
      }
    }
  }

  std::vector<std::uint32_t> order;
  for (std::uint32_t k = 0; k < needles.size(); ++k) {
    if (first_seen[k]) order.push_back(k);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return *first_seen[a] < *first_seen[b]; });
  // Values that differ only in white space share a number. Needle texts are
  // distinct, so only a needle with white space other than single blanks
  // can share its value with another one (and even then the first needle's
  // flexible search nearly always takes the places of both).
  std::vector<std::uint64_t> number(needles.size(), 0);
  std::unordered_map<std::string, std::uint64_t> counters;
  std::unordered_map<std::string, std::uint64_t> numbered;  // label key, NUL, value
  for (std::uint32_t k : order) {
    std::string key = tu::to_upper(tu::trim(needles[k].entity->label));
    if (key.empty()) key = kRedacted;
    if (!flexible.uneven()) {
      number[k] = ++counters[key];
      continue;
    }
    std::string pair = key;
    pair.push_back('\0');
    pair += tu::collapse_space(needles[k].text);
    auto [it, fresh] = numbered.emplace(std::move(pair), 0);
    if (fresh) it->second = ++counters[key];
    number[k] = it->second;
  }

  // Rebuild the pages, each from its last span to its first.
  struct MappingEntry {
    std::string_view label;
    std::string_view original;
    std::string replacement;
  };
  std::vector<MappingEntry> mapping;
  std::unordered_map<std::string_view, std::size_t> mapping_index;
  std::vector<std::optional<std::string>> replacement(needles.size());
  std::deque<std::string> loose_replacements;  // made for spans that are not exact; they stay put too
  // Whether a needle's replacement belongs to a mapping entry made for
  // another text: then each of its spans counts as a conflict.
  std::vector<char> conflicting(needles.size(), 0);
  mapping_index.reserve(needles.size());
  std::uint64_t conflicts = 0;
  Json entities_applied = Json::array();
  {
    std::size_t spans = 0;
    for (const auto& list : page_spans) spans += list.size();
    entities_applied.get_ref<Json::array_t&>().reserve(spans);
  }
  std::vector<std::uint64_t> applied_per_needle(needles.size(), 0);
  std::vector<std::string> masked(pages.size());
  std::vector<std::string_view> pieces;
  for (std::size_t pi = 0; pi < pages.size(); ++pi) {
    const std::string_view text = pages[pi].text;
    auto& spans = page_spans[pi];
    if (spans.empty()) {
      masked[pi] = text;
      continue;
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start > b.start; });
    pieces.clear();
    std::size_t tail = text.size();
    std::size_t out_size = 0;
    for (const Span& span : spans) {
      const std::uint32_t k = span.needle;
      const MaskEntity& e = *needles[k].entity;
      const std::string_view span_text = text.substr(span.start, span.end - span.start);
      std::string_view made;
      if (span.exact) {
        if (!replacement[k]) {
          replacement[k] = make_replacement(strategy, span_text, e.label, placeholder, preserve_length, number[k]);
          if (!replacement[k]) return handler_error("UNKNOWN_STRATEGY", "unknown masking strategy: " + strategy);
          // Keys view the replacement strings, which stay put once made.
          auto [it, fresh] = mapping_index.emplace(*replacement[k], mapping.size());
          if (fresh) mapping.push_back(MappingEntry{e.label, span_text, *replacement[k]});
          conflicting[k] = !same_value(mapping[it->second].original, span_text);
        }
        // Every exact span of one needle has the same text, so its
        // replacement and its mapping entry are the same each time.
        if (conflicting[k]) ++conflicts;
        made = *replacement[k];
      } else {
        // A span that differs from the needle in white space: blocks and
        // digests follow its own text.
        auto fresh = make_replacement(strategy, span_text, e.label, placeholder, preserve_length, number[k]);
        if (!fresh) return handler_error("UNKNOWN_STRATEGY", "unknown masking strategy: " + strategy);
        if (auto it = mapping_index.find(*fresh); it != mapping_index.end()) {
          if (!same_value(mapping[it->second].original, span_text)) ++conflicts;
          made = it->first;
        } else {
          made = loose_replacements.emplace_back(std::move(*fresh));
          mapping_index.emplace(made, mapping.size());
          mapping.push_back(MappingEntry{e.label, span_text, std::string(made)});
        }
      }
      pieces.push_back(text.substr(span.end, tail - span.end));
      pieces.push_back(made);
      out_size += tail - span.end + made.size();
      tail = span.start;
      entities_applied.push_back(*e.raw);
      ++applied_per_needle[k];
    }
    std::string& out = masked[pi];
    out.reserve(out_size + tail);
    out.append(text.substr(0, tail));
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) out.append(*it);
  }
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
  for (std::uint32_t k = 0; k < needles.size(); ++k) {
    if (applied_per_needle[k]) by_label[needles[k].entity->label] += applied_per_needle[k];
  }

  std::uint64_t skipped = 0;
  for (std::uint32_t k = 0; k < needles.size(); ++k) {
    if (!first_seen[k]) ++skipped;
  }

  Json mapping_json = Json::array();
  mapping_json.get_ref<Json::array_t&>().reserve(mapping.size());
  for (const MappingEntry& m : mapping) {
    Json entry = Json::object();
    entry["label"] = m.label;
    entry["original"] = m.original;
    entry["replacement"] = m.replacement;
    mapping_json.push_back(std::move(entry));
  }
  auto copy_or_null = [&](const char* key) {
    auto it = p.find(key);
    return it == p.end() ? Json(nullptr) : *it;
  };
  Json by_label_json = Json::object();
  for (const auto& [label, count] : by_label) by_label_json[std::string(label)] = count;
  Json report = Json::object();
  report["accepted"] = active.size();
  report["by_label"] = std::move(by_label_json);
  report["document_id"] = copy_or_null("document_id");
  report["entity_total"] = entities.size();
  report["filename"] = copy_or_null("filename");
  report["rejected"] = entities.size() - active.size();
  report["strategy"] = strategy;

  const std::size_t applied = entities_applied.size();
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
  Json stats = Json::object();
  stats["duration_ms"] = elapsed.count();
  stats["entities_applied"] = applied;
  stats["entities_skipped"] = skipped;
  stats["mapping_conflicts"] = conflicts;
  stats["pages"] = pages.size();

  Json data = Json::object();
  data["entities_applied"] = std::move(entities_applied);
  data["mapping"] = std::move(mapping_json);
  data["masked_pages"] = std::move(masked_pages);
  data["masked_text"] = std::move(masked_text);
  data["report"] = std::move(report);
  data["stats"] = std::move(stats);
  return data;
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
