// "masking_apply", "masking_info" and "masking_health": replacement of every
// active entity's text in the page texts by a placeholder, synthetic tag,
// block run or digest, with the mapping back to the replaced texts.
//
// masking_apply runs in named steps: read_settings, read_pages,
// parse_entities, unique_needles, choose_spans (spans.cpp: all needles found
// in one pass per page, plus the places where a needle's words stand apart
// by a line break or other white space), number_values, rebuild_pages
// (lay_out_pages, whose Replacer makes each span's replacement, then
// write_pages) and assemble_result. Tested by tests/masking/masking_test.cpp and
// tests/service/text_process_test.cpp.
#include "masking/masking.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include <orvek/text/text.h>
#include "entity/record.h"
#include "hash_key.h"
#include "spans.h"
#include "text_set.h"

namespace zorvin::masking {
namespace tu = orvek::text;
namespace {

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
  TextSet seen(active.size());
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
        if (!fresh) return;
        const std::string_view t = seen.text(id);
        items.push_back(Item{tu::char_count(t), Needle{t, active[i]}});
      });
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.chars > b.chars; });
  std::vector<Needle> needles;
  needles.reserve(items.size());
  for (const Item& item : items) needles.push_back(item.needle);
  return needles;
}

// The largest masked text made: 256 MiB (the reply holds it twice, as the
// pages and as one text).
constexpr std::size_t kMaskedTextLimit = 268435456;

// The replacement of one span text, or nullopt for an unknown strategy;
// `base` is placeholder_base of its label, `key` the hash key (given for
// the "hash" strategy).
std::optional<std::string> make_replacement(std::string_view strategy, std::string_view span_text,
                                            std::string_view base, bool preserve_length, std::uint64_t number,
                                            const HashKey* key) {
  if (strategy == "placeholder") return fmt::format("[{}-{}]", base, number);
  if (strategy == "synthetic") return fmt::format("[{}-SYN-{}]", base, number);
  if (strategy == "blackbox") {
    std::size_t n = tu::char_count(span_text);
    std::string out;
    out.reserve(n * 3);
    for (std::size_t i = 0; i < n; ++i) out += "\u2588";
    return out;
  }
  if (strategy == "hash" && key) {
    std::string digest = keyed_digest_hex(*key, span_text);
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

namespace {

// The payload's settings, with the configuration's values as defaults.
struct Settings {
  std::string strategy;  // lower-cased
  std::string_view placeholder;
  bool preserve_length = false;
  std::string_view hash_key_file;
};

Settings read_settings(const SidecarConfig& config, const Json& p) {
  const std::string* strategy_text = text_of(p, "strategy");
  Settings s;
  s.strategy = tu::to_lower(strategy_text ? *strategy_text : config.masking.default_strategy);
  const std::string* placeholder_text = text_of(p, "placeholder");
  s.placeholder = placeholder_text ? std::string_view(*placeholder_text) : config.masking.placeholder;
  s.preserve_length = config.masking.preserve_length;
  s.hash_key_file = config.masking.hash_key_file;
  if (auto it = p.find("preserve_length"); it != p.end() && it->is_boolean()) s.preserve_length = it->get<bool>();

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
  // Values that differ only in white space share a number. Needle texts are
  // distinct, so only a needle with white space other than single blanks
  // can share its value with another one (and even then the first needle's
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
    pair += tu::collapse_space(needles[k].text);
    auto [it, fresh] = numbered.emplace(std::move(pair), 0);
    if (fresh) it->second = ++counters[key];
    number[k] = it->second;
  }
  return number;
}

struct MappingEntry {
  std::string_view label;
  std::string_view original;
  std::string_view replacement;  // in Rebuilt::replacements
  FirstSeen at;                  // the place of the span `original` is the text of
};

// The mapping: one entry per value and replacement. Values that differ only
// in white space are one value, and its entry holds the exact text of its
// first place in the document. A replacement shared by different values
// (blocks of equal length, a placeholder setting without the label) has an
// entry for each of them, so that demasking can tell and leave it masked;
// every span of such a replacement whose value differs from the first one
// it was made for counts as a conflict.
class MappingBuilder {
 public:
  struct Found {
    std::uint32_t entry;
    bool conflicting;
  };
  explicit MappingBuilder(std::size_t expected) : replacements_(expected) {}

  // The entry for `replacement` standing for `span_text` at `at`, made when
  // new; an earlier place of the same value gives the entry its text.
  Found entry(std::string_view label, std::string_view replacement, std::string_view span_text, const FirstSeen& at) {
    auto [id, fresh] = replacements_.insert(replacement);
    if (fresh) {
      first_.push_back(add(label, replacement, span_text, at));
      return {first_.back(), false};
    }
    const std::uint32_t first = first_[id];
    if (same_value(entries_[first].original, span_text)) return {place(first, span_text, at), false};
    // Another value behind the same replacement: rare, so keyed by its
    // collapsed text only here.
    std::string key(reinterpret_cast<const char*>(&id), sizeof id);
    key += tu::collapse_space(span_text);
    auto [it, made] = others_.try_emplace(std::move(key), 0);
    if (made) {
      it->second = add(label, replacement, span_text, at);
    } else {
      place(it->second, span_text, at);
    }
    return {it->second, true};
  }
  // Another span of the value of `entry`, at `at`, with the same text.
  void again(std::uint32_t entry, std::string_view span_text, const FirstSeen& at) { place(entry, span_text, at); }
  // A replacement already made, or nullopt.
  std::optional<std::string_view> made(std::string_view replacement) const {
    if (auto id = replacements_.find(replacement)) return replacements_.text(*id);
    return std::nullopt;
  }
  std::vector<MappingEntry> take() { return std::move(entries_); }

 private:
  std::uint32_t add(std::string_view label, std::string_view replacement, std::string_view span_text,
                    const FirstSeen& at) {
    entries_.push_back(MappingEntry{label, span_text, replacement, at});
    return static_cast<std::uint32_t>(entries_.size() - 1);
  }
  std::uint32_t place(std::uint32_t entry, std::string_view span_text, const FirstSeen& at) {
    MappingEntry& e = entries_[entry];
    if (at < e.at) {
      e.at = at;
      e.original = span_text;
    }
    return entry;
  }
  TextSet replacements_;
  std::vector<std::uint32_t> first_;  // per replacement: its first entry
  std::unordered_map<std::string, std::uint32_t> others_;
  std::vector<MappingEntry> entries_;
};

// The pages rebuilt with their replacements, and what was replaced.
struct Rebuilt {
  std::vector<std::string> masked;  // per page
  std::vector<MappingEntry> mapping;
  std::deque<std::string> replacements;  // the texts made; they stay put
  Json entities_applied = Json::array();
  std::vector<std::uint64_t> applied_per_needle;
  // The distinct labels of the applied entities, each viewed in one place
  // (the first entity that has it), and the spans applied under each.
  std::vector<std::string_view> labels;
  std::vector<std::uint64_t> applied_per_label;
  std::uint64_t conflicts = 0;
};

// About the bytes `value` takes written as JSON (at least its texts and
// keys, and a few bytes per element).
std::size_t written_size(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get_ref<const std::string&>().size() + 2;
    case Json::value_t::object: {
      std::size_t n = 2;
      for (const auto& [key, member] : value.items()) n += key.size() + 4 + written_size(member);
      return n;
    }
    case Json::value_t::array: {
      std::size_t n = 2;
      for (const Json& element : value) n += written_size(element) + 1;
      return n;
    }
    default:
      return 5;
  }
}

// entities_applied: element i a copy of the record of needle applied[i].
// The copies are made needle by needle, in the records' input order, so each
// record is read from the payload once for all its copies, and the payload
// is walked forward rather than at random.
void copy_applied(const std::vector<Needle>& needles, const std::vector<std::uint32_t>& applied,
                  const std::vector<std::uint64_t>& per_needle, Json& out) {
  std::vector<std::uint32_t> order;
  for (std::uint32_t k = 0; k < needles.size(); ++k) {
    if (per_needle[k]) order.push_back(k);
  }
  // Entities lie in input order in one vector.
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return needles[a].entity < needles[b].entity; });
  // Slots of each needle, grouped by a counting sort.
  std::vector<std::size_t> first(needles.size() + 1, 0);
  for (std::uint32_t k = 0; k < needles.size(); ++k) first[k + 1] = first[k] + per_needle[k];
  std::vector<std::size_t> slots(applied.size());
  {
    std::vector<std::size_t> fill(first.begin(), first.end() - 1);
    for (std::size_t i = 0; i < applied.size(); ++i) slots[fill[applied[i]]++] = i;
  }
  auto& array = out.get_ref<Json::array_t&>();
  array.resize(applied.size());
  // The copies land all over a large array: each element is fetched a few
  // copies ahead of its turn, and each record a few needles ahead.
  std::vector<std::uint32_t> targets;
  targets.reserve(applied.size());
  for (std::uint32_t k : order) {
    for (std::size_t j = first[k]; j < first[k + 1]; ++j) targets.push_back(static_cast<std::uint32_t>(slots[j]));
  }
  constexpr std::size_t kAhead = 4;
  std::size_t t = 0;
  for (std::size_t n = 0; n < order.size(); ++n) {
    if (n + kAhead < order.size()) __builtin_prefetch(needles[order[n + kAhead]].entity->raw);
    const std::uint32_t k = order[n];
    const Json& raw = *needles[k].entity->raw;
    for (std::size_t j = first[k]; j < first[k + 1]; ++j, ++t) {
      if (t + kAhead < targets.size()) __builtin_prefetch(&array[targets[t + kAhead]], 1);
      array[targets[t]] = raw;
    }
  }
}

// Per needle, what each of its exact spans reads, in one place: its
// replacement once made, and whether that belongs to a mapping entry made
// for another text (then each of its spans counts as a conflict); and the
// number of its label in Rebuilt::labels, given at its first span.
struct Made {
  static constexpr std::uint32_t kNoLabel = ~std::uint32_t{0};
  std::string_view text;
  std::uint32_t label = kNoLabel;
  std::uint32_t entry = 0;
  bool ready = false;
  bool conflicting = false;
};

// The replacements of the spans, made as the pages are laid out, into
// `result`: its labels, the texts made, the conflicts, and the mapping kept
// here until take_mapping.
class Replacer {
 public:
  Replacer(const std::vector<Needle>& needles, const std::vector<std::uint64_t>& number, const Settings& settings,
           Rebuilt& result)
      : needles_(needles),
        number_(number),
        settings_(settings),
        result_(result),
        mapping_(needles.size()),
        made_for_(needles.size()) {}

  // The text that replaces `span` (whose text is `span_text`, at `at`), with
  // its place in the mapping; fails on an unknown strategy or a hash key that
  // cannot be read.
  std::expected<std::string_view, HandlerError> replace(const Span& span, std::string_view span_text,
                                                        const FirstSeen& at) {
    const std::uint32_t k = span.needle;
    if (!span.exact) {
      // A span that differs from the needle in white space: blocks and
      // digests follow its own text.
      const std::uint32_t id = label_of(k);
      auto fresh = make(span_text, id, k);
      if (!fresh) return std::unexpected(std::move(fresh.error()));
      const std::string_view made = keep(std::move(*fresh));
      if (mapping_.entry(result_.labels[id], made, span_text, at).conflicting) ++result_.conflicts;
      return made;
    }
    Made& m = made_for_[k];
    if (!m.ready) {
      const std::uint32_t id = label_of(k);
      auto fresh = make(span_text, id, k);
      if (!fresh) return std::unexpected(std::move(fresh.error()));
      m.text = keep(std::move(*fresh));
      m.ready = true;
      const auto found = mapping_.entry(result_.labels[id], m.text, span_text, at);
      m.entry = found.entry;
      m.conflicting = found.conflicting;
    } else {
      // Every exact span of one needle has the same text, so its
      // replacement and its mapping entry are the same each time.
      mapping_.again(m.entry, span_text, at);
    }
    if (m.conflicting) ++result_.conflicts;
    return m.text;
  }

  // What was made for a large document's needles, and their entities, do
  // not fit the caches: they are fetched a page or two ahead of page `pi`,
  // each step reading what the one before fetched.
  void prefetch(const Placement& placed, std::size_t pi, std::size_t page_count) const {
    if (pi + 2 < page_count) {
      for (const Span& span : placed.page_spans[pi + 2]) {
        __builtin_prefetch(&made_for_[span.needle]);
        __builtin_prefetch(&needles_[span.needle]);
      }
    }
    if (pi + 1 < page_count) {
      for (const Span& span : placed.page_spans[pi + 1]) {
        if (!made_for_[span.needle].ready) __builtin_prefetch(needles_[span.needle].entity);
      }
    }
    for (const Span& span : placed.page_spans[pi]) {
      if (!made_for_[span.needle].ready) __builtin_prefetch(needles_[span.needle].entity->label.data());
    }
  }

  // The number in Rebuilt::labels of the label of needle k, once a span of
  // it was replaced.
  std::uint32_t label(std::uint32_t k) const { return made_for_[k].label; }
  std::vector<MappingEntry> take_mapping() { return mapping_.take(); }

 private:
  // The label of needle k as kept for the reply, read from its entity once;
  // its placeholder base is made once per label.
  std::uint32_t label_of(std::uint32_t k) {
    Made& m = made_for_[k];
    if (m.label == Made::kNoLabel) {
      auto [it, fresh] =
          label_ids_.try_emplace(needles_[k].entity->label, static_cast<std::uint32_t>(result_.labels.size()));
      if (fresh) {
        result_.labels.push_back(it->first);
        bases_.push_back(placeholder_base(it->first, settings_.placeholder));
      }
      m.label = it->second;
    }
    return m.label;
  }
  std::expected<std::string, HandlerError> make(std::string_view span_text, std::uint32_t label_id, std::uint32_t k) {
    const std::string& strategy = settings_.strategy;
    if (strategy == "hash" && !key_) {
      auto read = hash_key(std::string(settings_.hash_key_file));
      if (!read) return std::unexpected(HandlerError{ErrorCode::InternalError, read.error()});
      key_ = *read;
    }
    auto made = make_replacement(strategy, span_text, bases_[label_id], settings_.preserve_length, number_[k],
                                 key_ ? &*key_ : nullptr);
    if (!made)
      return std::unexpected(HandlerError{ErrorCode::UnknownStrategy, "unknown masking strategy: " + strategy});
    return std::move(*made);
  }
  // A replacement text held once: the one made before with this text, else
  // this one, stored where it stays put.
  std::string_view keep(std::string text) {
    if (auto known = mapping_.made(text)) return *known;
    return result_.replacements.emplace_back(std::move(text));
  }

  const std::vector<Needle>& needles_;
  const std::vector<std::uint64_t>& number_;
  const Settings& settings_;
  Rebuilt& result_;
  MappingBuilder mapping_;
  std::vector<Made> made_for_;
  std::unordered_map<std::string_view, std::uint32_t> label_ids_;
  std::vector<std::string> bases_;  // placeholder_base of each of Rebuilt::labels
  // The hash key is read at the first digest made, not before: a request
  // that replaces nothing needs none.
  std::optional<HashKey> key_;
};

// Every page's pieces are laid out before any text is built, so that an
// output over the limit is refused from their lengths alone.
struct PagePieces {
  std::size_t pieces_end;  // of this page's pieces in Layout::pieces
  std::size_t head;        // bytes before its first span
  std::size_t size;
};
struct Layout {
  std::vector<PagePieces> pages;
  // Per page, from its last span to its first: the text after the span and
  // the span's replacement.
  std::vector<std::string_view> pieces;
  std::size_t total = 0;  // the bytes of the masked text, page breaks included
  // The needle of each element of entities_applied, in order; the records
  // are copied at the end.
  std::vector<std::uint32_t> applied_needle;
};

// Each page from its last span to its first; fails as Replacer::replace.
std::expected<Layout, HandlerError> lay_out_pages(const std::vector<Page>& pages, Placement& placed,
                                                  Replacer& replacer) {
  Layout layout;
  {
    std::size_t spans = 0;
    for (const auto& list : placed.page_spans) spans += list.size();
    layout.applied_needle.reserve(spans);
  }
  layout.pages.resize(pages.size());
  layout.total = pages.size() > 1 ? 2 * (pages.size() - 1) : 0;
  for (std::size_t pi = 0; pi < pages.size(); ++pi) {
    const std::string_view text = pages[pi].text;
    auto& spans = placed.page_spans[pi];
    if (spans.empty()) {
      layout.pages[pi] = PagePieces{layout.pieces.size(), text.size(), text.size()};
      layout.total += text.size();
      continue;
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start > b.start; });
    replacer.prefetch(placed, pi, pages.size());
    std::size_t tail = text.size();
    std::size_t out_size = 0;
    for (const Span& span : spans) {
      auto made = replacer.replace(span, text.substr(span.start, span.end - span.start),
                                   FirstSeen{pages[pi].number, span.start, pi});
      if (!made) return std::unexpected(std::move(made.error()));
      layout.pieces.push_back(text.substr(span.end, tail - span.end));
      layout.pieces.push_back(*made);
      out_size += tail - span.end + made->size();
      tail = span.start;
      layout.applied_needle.push_back(span.needle);
    }
    layout.pages[pi] = PagePieces{layout.pieces.size(), tail, out_size + tail};
    layout.total += out_size + tail;
  }
  return layout;
}

// entities_applied holds a copy of an entity per span: many spans of a
// large record make a large reply even when the text stays small.
bool applied_too_large(const std::vector<Needle>& needles, const std::vector<std::uint64_t>& applied_per_needle) {
  std::size_t applied_bytes = 0;
  for (std::uint32_t k = 0; k < needles.size() && applied_bytes <= kMaskedTextLimit; ++k) {
    if (applied_per_needle[k]) applied_bytes += applied_per_needle[k] * written_size(*needles[k].entity->raw);
  }
  return applied_bytes > kMaskedTextLimit;
}

// The masked pages, each its head and then its pieces from its first span
// to its last.
std::vector<std::string> write_pages(const std::vector<Page>& pages, const Layout& layout) {
  std::vector<std::string> masked(pages.size());
  for (std::size_t pi = 0, first = 0; pi < pages.size(); first = layout.pages[pi].pieces_end, ++pi) {
    const std::string_view text = pages[pi].text;
    std::string& out = masked[pi];
    out.reserve(layout.pages[pi].size);
    out.append(text.substr(0, layout.pages[pi].head));
    for (std::size_t i = layout.pages[pi].pieces_end; i > first; --i) out.append(layout.pieces[i - 1]);
  }
  return masked;
}

// The pages rebuilt with their replacements: laid out, measured against
// the reply's limit, then written. Fails on an unknown strategy, a hash key
// that cannot be read, or a reply over the limit.
std::expected<Rebuilt, HandlerError> rebuild_pages(const std::vector<Page>& pages, const std::vector<Needle>& needles,
                                                   Placement& placed, const std::vector<std::uint64_t>& number,
                                                   const Settings& settings) {
  Rebuilt result;
  Replacer replacer(needles, number, settings, result);
  auto layout = lay_out_pages(pages, placed, replacer);
  if (!layout) return std::unexpected(std::move(layout.error()));
  if (layout->total > kMaskedTextLimit) {
    return handler_error("OUTPUT_TOO_LARGE", fmt::format("masked text would exceed {} bytes", kMaskedTextLimit));
  }
  auto& applied_per_needle = result.applied_per_needle;
  applied_per_needle.assign(needles.size(), 0);
  for (std::uint32_t k : layout->applied_needle) ++applied_per_needle[k];
  if (applied_too_large(needles, applied_per_needle)) {
    return handler_error("OUTPUT_TOO_LARGE", fmt::format("entities_applied would exceed {} bytes", kMaskedTextLimit));
  }
  result.masked = write_pages(pages, *layout);
  result.mapping = replacer.take_mapping();
  result.applied_per_label.assign(result.labels.size(), 0);
  for (std::uint32_t k = 0; k < needles.size(); ++k) {
    if (applied_per_needle[k]) result.applied_per_label[replacer.label(k)] += applied_per_needle[k];
  }
  copy_applied(needles, layout->applied_needle, applied_per_needle, result.entities_applied);
  return result;
}

// The reply: masked pages and text, mapping, report and counts.
Json assemble_result(const Json& p, const std::vector<Page>& pages, const std::vector<Needle>& needles,
                     std::size_t entity_total, std::size_t accepted, const Settings& settings, Rebuilt rebuilt,
                     const Placement& placed, std::chrono::steady_clock::time_point started) {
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

  std::uint64_t skipped = 0;
  for (std::uint32_t k = 0; k < needles.size(); ++k) {
    if (!placed.first_seen[k]) ++skipped;
  }

  Json mapping_json = Json::array();
  mapping_json.get_ref<Json::array_t&>().reserve(rebuilt.mapping.size());
  for (const MappingEntry& m : rebuilt.mapping) {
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
  report["accepted"] = accepted;
  report["by_label"] = std::move(by_label_json);
  report["document_id"] = copy_or_null("document_id");
  report["entity_total"] = entity_total;
  report["filename"] = copy_or_null("filename");
  report["rejected"] = entity_total - accepted;
  report["strategy"] = settings.strategy;

  const std::size_t applied = rebuilt.entities_applied.size();
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
  Json stats = Json::object();
  stats["duration_ms"] = elapsed.count();
  stats["entities_applied"] = applied;
  stats["entities_skipped"] = skipped;
  stats["mapping_conflicts"] = rebuilt.conflicts;
  stats["pages"] = pages.size();

  Json data = Json::object();
  data["entities_applied"] = std::move(rebuilt.entities_applied);
  data["mapping"] = std::move(mapping_json);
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
  const std::vector<Needle> needles = unique_needles(active);
  Placement placed = choose_spans(pages, needles);
  const std::vector<std::uint64_t> number = number_values(needles, placed);
  auto rebuilt = rebuild_pages(pages, needles, placed, number, settings);
  if (!rebuilt) return std::unexpected(std::move(rebuilt.error()));
  return assemble_result(p, pages, needles, entities.size(), active.size(), settings, std::move(*rebuilt), placed,
                         started);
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
