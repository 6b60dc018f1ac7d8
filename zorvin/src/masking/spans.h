// The spans of "masking_apply": its reading of pages and entities, the
// needles, and the choice of the spans to replace on every page. Internal to
// the masking module; tested through masking_apply by
// tests/masking/masking_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "handler.h"

namespace zorvin::masking {

inline constexpr std::string_view kRedacted = "REDACTED";

// One page to mask (views into the payload).
struct Page {
  std::uint32_t number = 1;
  std::string_view text;
};

// Masking's reading of one entity record; `raw` is the record itself.
struct MaskEntity {
  std::string_view text;
  std::string_view label = kRedacted;
  std::optional<std::uint64_t> start;
  std::optional<std::uint64_t> end;
  bool active = true;
  const Json* raw = nullptr;
};

// One distinct text to mask, and the entity that names it.
struct Needle {
  std::string_view text;  // trimmed, never empty
  const MaskEntity* entity = nullptr;
};

// A byte range of one page to replace, for one needle.
struct Span {
  std::size_t start;
  std::size_t end;
  std::uint32_t needle;
  bool exact;  // the span text is the needle text (else it differs in white space)
};

// Where a needle was first found, in document order.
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

// The spans chosen on every page, and where each needle was first found.
struct Placement {
  std::vector<std::vector<Span>> page_spans;
  std::vector<std::optional<FirstSeen>> first_seen;  // per needle; empty when found nowhere
  bool uneven = false;                               // a needle holds white space other than single blanks
};

// Each page: every needle longest first, its own offsets, then its exact
// matches, then the places where its words stand apart by other white
// space (a line break); never over a span already taken.
Placement choose_spans(const std::vector<Page>& pages, const std::vector<Needle>& needles);

}  // namespace zorvin::masking
