// Finding originals in the parts of a DOCX and replacing them where they
// stand. Internal to the masked export.
//
//   PartRedactor redactor(pairs);                       // originals, longest first
//   auto part = redactor.redact(xml, PartKind::Xml, {.imported = true, .rules = &rules});
//   auto left = redactor.leaks(*part);                  // true: an original survived
//
// Originals are searched in each text as import reads it (normalize_text:
// NFC, white space folded, tabs, breaks and paragraph ends as white space),
// past the characters that change nothing a reader sees (search_text), and
// as a link address spells them ("%XX" for a byte, '+' for a blank), and
// replaced where they stand in the source, the white space and those
// characters between their words included. A part is read as segments
// (masking_export_scan.h): the text of its text elements as one string, so
// an original split across runs or lines is found; every other text and
// attribute value alone. All pairs are applied in one pass over the
// original text, longest original first and then leftmost, so a
// replacement is never searched again. A match that spans runs puts its
// replacement into the first run and removes its rest from the others.
// Changed values are written back escaped; everything else keeps its bytes.
// Not thread safe: the searches keep scratch state.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <orvek/search/needle_matcher.h>

#include "masking_export_internal.h"
#include "masking_export_scan.h"

namespace orvek::documents::masking_export::detail {

// Every occurrence of a set of needles, in one Aho-Corasick pass over the
// text whatever the needles share (orvek::search::NeedleMatcher).
class NeedleSet {
 public:
  explicit NeedleSet(std::vector<std::string> needles);
  struct Hit {
    size_t start;
    size_t needle;
  };
  // All occurrences, overlapping ones included, by start position; a
  // needle given more than once is reported under its first index only.
  // Nullopt when there are more than a quarter of the text's bytes plus
  // 4,096 of them (needles inside needles at every byte): memory stays in
  // proportion to the text, and the caller gives up.
  [[nodiscard]] std::optional<std::vector<Hit>> find_all(std::string_view text) const;
  // Whether a needle occurs in `text`.
  [[nodiscard]] bool occurs_in(std::string_view text) const;
  [[nodiscard]] const std::string& needle(size_t i) const { return needles_[i]; }
  [[nodiscard]] bool empty() const { return needles_.empty(); }

 private:
  std::vector<std::string> needles_;
  std::vector<size_t> first_;                                      // the matcher's needle k is needles_[first_[k]]
  mutable std::unique_ptr<orvek::search::NeedleMatcher> matcher_;  // null without needles
};

// The chosen, non-overlapping matches of `originals` (sorted longest first)
// in `text`: by needle order first, then leftmost; nullopt as find_all.
struct PairMatch {
  size_t start;
  size_t end;
  size_t pair;
};
[[nodiscard]] std::optional<std::vector<PairMatch>> choose_matches(const NeedleSet& originals, std::string_view text);

// How the export treats a part besides its originals.
struct PartScope {
  // Import reads the text of its text elements (the body, and the parts
  // docx::extra_parts lists): the review saw it, so no rule looks at it.
  bool imported = false;
  // The rules, for every other text of the part (field codes, attributes,
  // alt text, comments of the XML, the text of a part import does not
  // read): a finding there is replaced by its category's placeholder
  // ("[" + label + "]"), and an external link target that holds one, or an
  // original, is emptied. Null: no rule runs.
  const RuleScan* rules = nullptr;
};

class PartRedactor {
 public:
  explicit PartRedactor(const std::vector<ReplacementPair>& pairs);
  // The part with every original replaced, and the rule findings of
  // `scope`; or why it could not be read (UnreadablePart), more matches
  // than the searches keep (TooLarge), or the rules' failure (Other).
  [[nodiscard]] std::expected<std::string, InplaceFailure> redact(std::string_view xml, PartKind kind = PartKind::Xml,
                                                                  const PartScope& scope = {}) const;
  // True when an original survives in the part's text outside every
  // replacement (also when there are too many occurrences to tell).
  [[nodiscard]] std::expected<bool, InplaceFailure> leaks(std::string_view xml, PartKind kind = PartKind::Xml) const;
  // The same for a text already read as import reads it.
  [[nodiscard]] bool leaks_in_text(std::string_view text) const;

 private:
  [[nodiscard]] bool may_hold(std::string_view raw) const;
  // One reading of the part; `again` is set when the rules may have held
  // back matches (they report a bounded number per text), so that the
  // result must be read once more.
  [[nodiscard]] std::expected<std::string, InplaceFailure> redact_once(std::string_view xml, PartKind kind,
                                                                       const PartScope& scope, bool* again) const;
  // Also in the text as a link address spells it (leaks_in_plain_text of
  // its "%XX" and '+' decoded).
  [[nodiscard]] bool leaks_in_search_text(const std::string& text) const;
  [[nodiscard]] bool leaks_in_plain_text(const std::string& text) const;

  // The pairs as the search reads their originals, longest first.
  struct Read {};
  PartRedactor(Read, std::vector<ReplacementPair> pairs);

  // Declared in this order: each takes its part of the pairs.
  NeedleSet originals_;
  NeedleSet replacements_;            // as the search reads them
  std::vector<std::string> written_;  // the replacement of originals_.needle(i)
};

}  // namespace orvek::documents::masking_export::detail
