// Finding originals in DOCX XML parts and replacing them. Internal.
//
// A part is read with the XML pull reader (a document type and malformed
// attributes refused), keeping every event's bytes, so that only changed
// values are rewritten; its text is read as the XML means it (entities and
// character references decoded, CDATA as text). Parts that are not XML are
// read as markup or plain text (PartKind). The text of
// every text element (w:t, DrawingML a:t) of the part is searched as one
// string, with its tabs, breaks and paragraph ends, as import reads it, so an
// original split across runs or lines is found; deleted text and field codes
// (w:delText, w:instrText) per paragraph; every other text node, comment and
// attribute value is searched alone (all but the package's own references: namespace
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

// How a text part is read: as XML; as XML when well-formed, else as markup
// (SVG, VML); as markup (HTML, MHT: text between tags, and the inside of each
// tag); as plain text.
enum class PartKind { Xml, XmlOrMarkup, Markup, Plain };

// Originals are searched in each text as import reads it (normalize_text:
// NFC, white space folded, tabs, breaks and paragraph ends as white space),
// and replaced where they stand in the source, the white space between
// their words included.
class PartRedactor {
 public:
  explicit PartRedactor(const std::vector<ReplacementPair>& pairs);
  // The part with every original replaced, or why the XML could not be read.
  [[nodiscard]] std::expected<std::string, std::string> redact(std::string_view xml,
                                                               PartKind kind = PartKind::Xml) const;
  // The part's text for the rule scan: every searched text, one per line,
  // with each replacement cut out (a line break in its place) and without
  // the values the word processor writes for itself (W3C date-times; in
  // attributes also ids of eight hex digits, GUIDs and `uri` values; the
  // application name of the package's properties).
  [[nodiscard]] std::expected<std::string, std::string> rule_text(std::string_view xml,
                                                                  PartKind kind = PartKind::Xml) const;
  // True when an original survives in the part's text outside every replacement.
  [[nodiscard]] std::expected<bool, std::string> leaks(std::string_view xml, PartKind kind = PartKind::Xml) const;
  // The same for a text already read as import reads it.
  [[nodiscard]] bool leaks_in_text(std::string_view text) const;

 private:
  std::vector<ReplacementPair> pairs_;  // originals as import reads them
  NeedleSet originals_;
  NeedleSet replacements_;
};

}  // namespace orvek::documents::masking_export::detail
