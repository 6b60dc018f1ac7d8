// The masked pages of "masking_apply", from the spans chosen (spans.h): each
// span's replacement, the mapping back to what each place held, the masked
// text of every page and the applied entities as JSON text. Internal to the
// masking module; tested through masking_apply by
// tests/masking/masking_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "handler.h"
#include "spans.h"

namespace zorvin::masking {

// The payload's settings, with the configuration's values as defaults.
struct Settings {
  std::string strategy;  // lower-cased
  std::string_view placeholder;
  bool preserve_length = false;
  std::string_view hash_key_file;
  bool list_applied = true;  // false: entities_applied is left out (its count stays)
};

// Texts that differ only in white space and invisible characters hold the
// same value.
bool same_value(std::string_view a, std::string_view b);

// One entry of the mapping: a value and the replacement made for it.
struct MappingEntry {
  std::string_view label;
  std::string_view original;     // the text of the value's first place in the document
  std::string_view replacement;  // in Rebuilt::texts
  FirstSeen at;                  // that place
};

// The places of one entry's replacement in document order, once one of them
// holds another spelling than `original`: per place 0 for `original`, k for
// spellings[k - 1].
struct Places {
  std::uint64_t leading = 0;  // places holding `original` before the first other spelling
  std::vector<std::uint32_t> places;
  std::vector<std::string_view> spellings;
};

// The pages rebuilt with their replacements, and what was replaced.
struct Rebuilt {
  std::vector<std::string> masked;  // per page
  std::vector<MappingEntry> mapping;
  std::vector<Places> places;     // per mapping entry
  std::deque<std::string> texts;  // the replacements made, and the values cut by page breaks; they stay put
  std::vector<std::uint8_t> entities_applied;  // the JSON array's text, one record per span; empty unlisted
  std::size_t applied = 0;                     // its elements
  // The distinct labels of the applied entities, each viewed in one place
  // (the first entity that has it), and the spans applied under each.
  std::vector<std::string_view> labels;
  std::vector<std::uint64_t> applied_per_label;
  std::uint64_t conflicts = 0;
};

// The largest masked text made, and the largest entities_applied: 256 MiB
// each (the reply holds the text twice, as the pages and as one text).
inline constexpr std::size_t kMaskedTextLimit = 268435456;

// The pages with every span replaced, each part of a value cut by a page
// break on its own page. The replacements are made page by page, each page
// from its last span to its first (the order of entities_applied), and the
// mapping entries' places are recorded in document order (pages in the
// order given, by start). Fails on an unknown strategy, a hash key that
// cannot be read, or a reply over the limits ("OUTPUT_TOO_LARGE"), judged
// before the texts are written.
std::expected<Rebuilt, HandlerError> rebuild_pages(const Document& doc, const std::vector<Page>& pages,
                                                   const std::vector<Needle>& needles, const Placement& placed,
                                                   const std::vector<std::uint64_t>& number, const Settings& settings);

// The mapping as the reply writes it: {label, original, replacement}, and
// `spellings` and `places` for an entry whose places do not all hold
// `original`.
Json mapping_json(const Rebuilt& rebuilt);

}  // namespace zorvin::masking
