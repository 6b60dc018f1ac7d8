// The masked pages from the chosen spans; see rebuild.h. Tested through
// masking_apply by tests/masking/masking_test.cpp.
#include "rebuild.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include <orvek/protocol/protocol.h>
#include <orvek/text/text.h>
#include "hash_key.h"
#include "masking/masking.h"
#include "text_set.h"

namespace zorvin::masking {
namespace tu = orvek::text;

bool same_value(std::string_view a, std::string_view b) {
  return a == b || FlexibleMatcher::value_form(a) == FlexibleMatcher::value_form(b);
}

namespace {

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
    // The digest of the value, not of one spelling: a value written with
    // other white space or invisible characters gets the same digest.
    std::string digest = keyed_digest_hex(*key, FlexibleMatcher::value_form(span_text));
    if (!preserve_length) return digest;
    std::size_t n = tu::char_count(span_text);
    std::string out;
    out.reserve(n);
    while (out.size() < n) out.append(digest, 0, std::min<std::size_t>(64, n - out.size()));
    return out;
  }
  return std::nullopt;
}

// The mapping: one entry per value and replacement. Values that differ only
// in white space and invisible characters are one value, and its entry holds the exact text of its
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
    // folded text only here.
    std::string key(reinterpret_cast<const char*>(&id), sizeof id);
    key += FlexibleMatcher::value_form(span_text);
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
  std::string_view replacement_of(std::uint32_t entry) const { return entries_[entry].replacement; }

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

  // The mapping entry of `span` (whose value is `span_text`, first at `at`),
  // made with its replacement when new; fails on an unknown strategy or a
  // hash key that cannot be read.
  std::expected<std::uint32_t, HandlerError> replace(const Span& span, std::string_view span_text,
                                                     const FirstSeen& at) {
    const std::uint32_t k = span.needle();
    if (!span.exact()) {
      // A span that differs from the needle in white space: blocks and
      // digests follow its own text.
      const std::uint32_t id = label_of(k);
      auto fresh = make(span_text, id, k);
      if (!fresh) return std::unexpected(std::move(fresh.error()));
      const std::string_view made = keep(std::move(*fresh));
      const auto found = mapping_.entry(result_.labels[id], made, span_text, at);
      if (found.conflicting) ++result_.conflicts;
      return found.entry;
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
    return m.entry;
  }

  // The number in Rebuilt::labels of the label of needle k, once a span of
  // it was replaced.
  std::uint32_t label(std::uint32_t k) const { return made_for_[k].label; }
  std::vector<MappingEntry> take_mapping() { return mapping_.take(); }
  // The replacement of mapping entry `entry`.
  std::string_view replacement(std::uint32_t entry) const { return mapping_.replacement_of(entry); }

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
    return result_.texts.emplace_back(std::move(text));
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

// One page's part of a span: the whole span, or for a value cut by page
// breaks, what of it stands on one page (its white space at the break left
// out). Offsets in the page's text.
struct Part {
  std::size_t page;
  std::size_t start;
  std::size_t end;
};

// The parts of `span`, in page order.
void parts_of(const Document& doc, const Span& span, std::vector<Part>& out) {
  out.clear();
  std::size_t p = doc.page_at(span.start);
  if (span.end <= doc.end(p)) {
    out.push_back(Part{p, span.start - doc.start(p), span.end - doc.start(p)});
    return;
  }
  for (; p < doc.pages() && doc.start(p) < span.end; ++p) {
    const std::size_t from = std::max<std::size_t>(span.start, doc.start(p));
    const std::size_t to = std::min<std::size_t>(span.end, doc.end(p));
    if (from >= to) continue;
    const std::string_view piece = doc.text().substr(from, to - from);
    const std::string_view kept = tu::trim(piece);
    if (kept.empty()) continue;
    const std::size_t start = from - doc.start(p) + static_cast<std::size_t>(kept.data() - piece.data());
    out.push_back(Part{p, start, start + kept.size()});
  }
}

// The value a span stands for: its text, or the parts of a value cut by
// page breaks joined with blanks, as the chunker joins pages (kept in
// `texts`).
std::string_view value_text(const std::vector<Page>& pages, const std::vector<Part>& parts,
                            std::deque<std::string>& texts) {
  if (parts.size() == 1) return pages[parts[0].page].text.substr(parts[0].start, parts[0].end - parts[0].start);
  std::string joined;
  for (const Part& part : parts) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(pages[part.page].text.substr(part.start, part.end - part.start));
  }
  return texts.emplace_back(std::move(joined));
}

// The first span of each page in `spans` (ascending by start): spans
// [first[p], first[p + 1]) start on page p.
std::vector<std::size_t> first_spans(const Document& doc, const std::vector<Span>& spans) {
  std::vector<std::size_t> first(doc.pages() + 1, spans.size());
  std::size_t i = 0;
  for (std::size_t p = 0; p < doc.pages(); ++p) {
    while (i < spans.size() && spans[i].start < doc.start(p)) ++i;
    first[p] = i;
  }
  return first;
}

// Records place after place, in document order, which spelling each holds.
void log_place(Places& log, std::string_view original, std::string_view spelling) {
  if (log.places.empty() && spelling == original) {
    ++log.leading;
    return;
  }
  if (log.places.empty()) log.places.assign(log.leading, 0);
  if (spelling == original) {
    log.places.push_back(0);
    return;
  }
  auto known = std::find(log.spellings.begin(), log.spellings.end(), spelling);
  if (known == log.spellings.end()) {
    log.spellings.push_back(spelling);
    known = log.spellings.end() - 1;
  }
  log.places.push_back(static_cast<std::uint32_t>(known - log.spellings.begin()) + 1);
}

}  // namespace

std::expected<Rebuilt, HandlerError> rebuild_pages(const Document& doc, const std::vector<Page>& pages,
                                                   const std::vector<Needle>& needles, const Placement& placed,
                                                   const std::vector<std::uint64_t>& number, const Settings& settings) {
  Rebuilt result;
  Replacer replacer(needles, number, settings, result);
  const std::vector<Span>& spans = placed.spans;
  const std::vector<std::size_t> first = first_spans(doc, spans);
  std::vector<Part> parts;

  // The replacements, page by page, each page from its last span to its
  // first; the masked size of every page on the way.
  std::vector<std::uint32_t> entry_of(spans.size());
  std::vector<std::size_t> page_size(pages.size());
  for (std::size_t p = 0; p < pages.size(); ++p) page_size[p] = pages[p].text.size();
  std::vector<std::uint64_t> applied_per_needle(needles.size(), 0);
  for (std::size_t p = 0; p < pages.size(); ++p) {
    for (std::size_t i = first[p + 1]; i > first[p]; --i) {
      const Span& span = spans[i - 1];
      parts_of(doc, span, parts);
      const std::string_view value =
          span.exact() ? needles[span.needle()].text : value_text(pages, parts, result.texts);
      auto entry = replacer.replace(span, value, FirstSeen{pages[p].number, parts[0].start, p});
      if (!entry) return std::unexpected(std::move(entry.error()));
      entry_of[i - 1] = *entry;
      const std::size_t made = replacer.replacement(*entry).size();
      for (const Part& part : parts) page_size[part.page] += made - (part.end - part.start);
      ++applied_per_needle[span.needle()];
    }
  }
  std::size_t total = pages.size() > 1 ? 2 * (pages.size() - 1) : 0;
  for (std::size_t size : page_size) total += size;
  if (total > kMaskedTextLimit) {
    return handler_error("OUTPUT_TOO_LARGE", fmt::format("masked text would exceed {} bytes", kMaskedTextLimit));
  }

  // entities_applied, unless the caller leaves it out: each needle's record
  // written once, then once per span, in the order the spans were replaced.
  std::vector<std::string> record(needles.size());
  std::size_t applied_bytes = 2;
  for (std::uint32_t k = 0; settings.list_applied && k < needles.size() && applied_bytes <= kMaskedTextLimit; ++k) {
    if (applied_per_needle[k] == 0) continue;
    if (!orvek::protocol::append_json_value(record[k], *needles[k].entity->raw)) record[k] = "null";
    applied_bytes += applied_per_needle[k] * (record[k].size() + 1);
  }
  if (settings.list_applied && applied_bytes > kMaskedTextLimit) {
    return handler_error("OUTPUT_TOO_LARGE", fmt::format("entities_applied would exceed {} bytes", kMaskedTextLimit));
  }
  if (settings.list_applied) {
    result.entities_applied.reserve(applied_bytes);
    result.entities_applied.push_back('[');
  }
  for (std::size_t p = 0; p < pages.size(); ++p) {
    for (std::size_t i = first[p + 1]; i > first[p]; --i) {
      if (!settings.list_applied) {
        ++result.applied;
        continue;
      }
      if (result.applied++ > 0) result.entities_applied.push_back(',');
      const std::string& r = record[spans[i - 1].needle()];
      result.entities_applied.insert(result.entities_applied.end(), r.begin(), r.end());
    }
  }
  if (settings.list_applied) result.entities_applied.push_back(']');
  record = {};

  // The masked pages, written forward: every part replaced on its own page.
  result.masked.resize(pages.size());
  for (std::size_t p = 0; p < pages.size(); ++p) result.masked[p].reserve(page_size[p]);
  std::size_t page = 0;
  std::size_t copied = 0;  // of pages[page].text
  result.mapping = replacer.take_mapping();
  result.places.resize(result.mapping.size());
  for (std::size_t i = 0; i < spans.size(); ++i) {
    parts_of(doc, spans[i], parts);
    const MappingEntry& entry = result.mapping[entry_of[i]];
    for (const Part& part : parts) {
      for (; page < part.page; ++page, copied = 0) result.masked[page].append(pages[page].text.substr(copied));
      const std::string_view text = pages[page].text;
      result.masked[page].append(text.substr(copied, part.start - copied));
      result.masked[page].append(entry.replacement);
      copied = part.end;
      log_place(result.places[entry_of[i]], entry.original, text.substr(part.start, part.end - part.start));
    }
  }
  for (; page < pages.size(); ++page, copied = 0) result.masked[page].append(pages[page].text.substr(copied));

  result.applied_per_label.assign(result.labels.size(), 0);
  for (std::uint32_t k = 0; k < needles.size(); ++k) {
    if (applied_per_needle[k]) result.applied_per_label[replacer.label(k)] += applied_per_needle[k];
  }
  return result;
}

Json mapping_json(const Rebuilt& rebuilt) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(rebuilt.mapping.size());
  for (std::size_t i = 0; i < rebuilt.mapping.size(); ++i) {
    const MappingEntry& m = rebuilt.mapping[i];
    Json entry = Json::object();
    entry["label"] = m.label;
    entry["original"] = m.original;
    entry["replacement"] = m.replacement;
    const Places& log = rebuilt.places[i];
    if (!log.places.empty()) {
      // A long list of places is written as text: one value per place would
      // take far more memory than the reply.
      std::string places = "[";
      for (std::size_t j = 0; j < log.places.size(); ++j) {
        if (j > 0) places.push_back(',');
        places += std::to_string(log.places[j]);
      }
      places.push_back(']');
      entry["places"] = orvek::protocol::raw_json(places);
      Json spellings = Json::array();
      for (std::string_view s : log.spellings) spellings.push_back(s);
      entry["spellings"] = std::move(spellings);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace zorvin::masking
