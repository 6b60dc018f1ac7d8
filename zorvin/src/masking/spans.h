// The spans of "masking_apply": its reading of pages and entities, the
// needles, the document they are searched in, and the choice of the spans
// to replace. Internal to
// the masking module; tested through masking_apply by
// tests/masking/masking_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "handler.h"
#include "spacing.h"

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

// The pages as one text to search, each but the first after a kPageBreak,
// so that a value cut by a page break is one place, as in the chunks the
// detectors read. A single page is searched where it lies.
class Document {
 public:
  explicit Document(const std::vector<Page>& pages);
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  std::string_view text() const { return text_; }
  std::size_t pages() const { return starts_.size(); }
  // Where page `page` begins and ends in text().
  std::size_t start(std::size_t page) const { return starts_[page]; }
  std::size_t end(std::size_t page) const { return ends_[page]; }
  // The page that holds byte `pos` of text() (a page break: the page after it).
  std::size_t page_at(std::size_t pos) const;

 private:
  std::string joined_;  // empty for a single page
  std::string_view text_;
  std::vector<std::size_t> starts_;
  std::vector<std::size_t> ends_;
};

// A byte range of Document::text() to replace, for one needle: inside one
// page, or across the page breaks between neighbouring pages (then each
// page's part is replaced on its own page). Positions fit 32 bits: a request
// line does.
struct Span {
  static constexpr std::uint32_t kLoose = 1U << 31;
  std::uint32_t start;
  std::uint32_t end;
  std::uint32_t tagged;  // the needle's number, with kLoose when the span text differs from the needle
  std::uint32_t needle() const { return tagged & ~kLoose; }
  bool exact() const { return (tagged & kLoose) == 0; }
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

// What became of a needle.
enum class Outcome : std::uint8_t {
  kPlaced,
  kNotFound,    // its text stands nowhere, not even across a page break
  kOverlapped,  // every place of its text overlaps a value placed before it
};

// The spans chosen, ascending by start, and what became of each needle.
struct Placement {
  std::vector<Span> spans;
  std::vector<std::optional<FirstSeen>> first_seen;  // per needle; empty when found nowhere
  std::vector<Outcome> outcome;                      // per needle
  bool uneven = false;    // a needle holds white space other than single blanks, or an invisible character
  bool streamed = false;  // the needles matched too often to hold: placed a band at a time (choose_spans)
};

// Every needle longest first: its own offsets (on each page), then its exact
// matches, then the places only the flexible search finds (white space,
// invisible characters, page breaks); never over a span already taken.
// When the needles' exact matches are too many to hold at once (more than
// 2^21), the needles are placed a band at a time, each band searched only
// in the text still free (its needles' own searches then start afresh in
// each free stretch).
Placement choose_spans(const Document& doc, const std::vector<Page>& pages, const std::vector<Needle>& needles);

}  // namespace zorvin::masking
