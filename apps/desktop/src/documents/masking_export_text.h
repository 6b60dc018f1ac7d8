// Finding originals in DOCX XML parts and replacing them. Internal.
//
// A part is tokenised without loss; its text is read as the XML means it
// (entities and character references decoded, CDATA as text). The text of
// the runs of one paragraph (w:t, w:delText, w:instrText and DrawingML a:t
// under one w:p or a:p) is searched as one string, so an original split
// across runs is found; every other text node and every attribute value is
// searched alone (all but the package's own references: namespace
// declarations, relationship ids, a relationship's Id, Type, TargetMode and
// internal Target). All pairs are applied in one pass over the original text, longest
// original first and then leftmost, so a replacement is never searched
// again. A match that spans runs puts its replacement into the first run and
// removes its rest from the others. Changed values are written back escaped;
// everything else keeps its bytes.
#pragma once

#include <algorithm>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "masking_export_internal.h"

namespace orvek::documents::masking_export::detail {

// Finds every occurrence of a set of needles. Needles are hashed by their
// first min(length, 16) bytes, so a text position is compared only with
// needles that share that prefix: the cost grows with the text, not with
// text times needles.
class NeedleSet {
 public:
  explicit NeedleSet(std::vector<std::string> needles);
  struct Hit {
    size_t start;
    size_t needle;
  };
  // All occurrences, overlapping ones included, by start position.
  [[nodiscard]] std::vector<Hit> find_all(std::string_view text) const;
  [[nodiscard]] const std::string& needle(size_t i) const { return needles_[i]; }
  [[nodiscard]] bool empty() const { return needles_.empty(); }

 private:
  static size_t key_length(const std::string& needle) { return std::min<size_t>(needle.size(), 16); }

  std::vector<std::string> needles_;
  std::vector<size_t> key_lengths_;           // the distinct key lengths in use
  std::vector<std::vector<size_t>> buckets_;  // needle indices by hash of their key
};

// The chosen, non-overlapping matches of `pairs` (sorted longest first) in
// `text`: by pair order first, then leftmost.
struct PairMatch {
  size_t start;
  size_t end;
  size_t pair;
};
[[nodiscard]] std::vector<PairMatch> choose_matches(const NeedleSet& originals, std::string_view text);

class PartRedactor {
 public:
  explicit PartRedactor(const std::vector<ReplacementPair>& pairs);
  // The part with every original replaced, or why the XML could not be read.
  [[nodiscard]] std::expected<std::string, std::string> redact(std::string_view xml) const;
  // The part's text for the rule scan: every searched text, one per line,
  // with each replacement cut out (a line break in its place) and without
  // the values the word processor writes for itself (W3C date-times; in
  // attributes also ids of eight hex digits, GUIDs and `uri` values; the
  // application name of the package's properties).
  [[nodiscard]] std::expected<std::string, std::string> rule_text(std::string_view xml) const;
  // True when an original survives in the part's text outside every replacement.
  [[nodiscard]] std::expected<bool, std::string> leaks(std::string_view xml) const;

 private:
  const std::vector<ReplacementPair>& pairs_;
  NeedleSet originals_;
  NeedleSet replacements_;
};

}  // namespace orvek::documents::masking_export::detail
