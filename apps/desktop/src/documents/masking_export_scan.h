// A part of a DOCX package read as segments of text, each with the source
// bytes behind it, so that a value found in the text is changed where it
// stands and everything else keeps its bytes (internal to the masked
// export; used by masking_export_text.cpp).
//
//   auto s = scan_part(xml, PartKind::Xml, {});
//   for (const GroupText& g : group_texts(*s)) ...   // the texts searched, one per group
//   out += rewrite(xml, s->segments[i], edits);      // a segment's new bytes
//
// An XML part is read with the pull reader (a document type and malformed
// attributes refused); its text as the XML means it (entities and character
// references decoded, CDATA as text). The text of every text element (w:t,
// DrawingML a:t) of the part is one group, with its tabs, breaks and
// paragraph ends, as import reads it; deleted text and field codes
// (w:delText, w:instrText) one group per paragraph; every other text node,
// comment and attribute value a group alone (all but the package's own
// references: namespace declarations, relationship ids, a relationship's
// Id, Type, TargetMode and internal Target). Parts that are not XML are
// read as markup or plain text (PartKind).
// Tested through tests/documents/masking_export_docx_test.cpp and
// masking_export_inplace_test.cpp.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "xml_pull.h"

namespace orvek::documents::masking_export::detail {

// How a text part is read: as XML; as XML when well-formed, else as markup
// (SVG, VML); as markup (HTML, MHT: text between tags, and the inside of each
// tag); as plain text.
enum class PartKind { Xml, XmlOrMarkup, Markup, Plain };

// A stretch of decoded text and the source bytes it came from.
struct Piece {
  size_t dstart, dend;   // in the segment's decoded text
  size_t sstart, send;   // in the part
  bool markup = false;   // a tab, break or paragraph end that import reads as white space
  bool literal = false;  // the source bytes are the decoded text
};

struct Segment {
  size_t sstart = 0, send = 0;  // source bytes that a rewrite replaces
  std::string text;             // decoded
  std::vector<Piece> pieces;
  size_t group = 0;
  bool machine = false;      // written by the word processor itself: not rule-scanned
  bool unescaped = false;    // plain text: written back as it is, not as XML
  bool link_target = false;  // an external relationship's Target: emptied, not edited
};

// A plain attribute value (no reference in it) that only the rules read:
// its bytes in the part. Kept apart from the segments, as bytes alone: a
// part holds many (font names, sizes, languages), most of them repeated.
struct RuleValue {
  size_t vstart, vend;
};

struct Scan {
  static constexpr size_t kNoGroup = static_cast<size_t>(-1);
  std::vector<Segment> segments;  // in source order
  size_t groups = 0;
  size_t flow = kNoGroup;              // the group of the text elements' text (what import reads of the part)
  std::vector<RuleValue> rule_values;  // in source order
};

// The segment of a rule value, in group `group`, to be edited.
[[nodiscard]] Segment value_segment(std::string_view xml, const RuleValue& v, size_t group);

// Which attribute values a scan keeps: a value with a reference to decode
// always; a plain one when `may_hold` says it may hold a needle (null: every
// value), or, with `rules`, when the word processor did not write it for
// itself (then as a rule value, but for a link target). Large parts hold
// many attributes, and most hold nothing to change.
struct ScanFilter {
  std::function<bool(std::string_view raw)> may_hold;
  bool rules = false;
};

// The part as segments, or why it cannot be read ("malformed XML: ...").
[[nodiscard]] std::expected<Scan, std::string> scan_part(std::string_view text, PartKind kind,
                                                         const ScanFilter& filter);

// The text of each group, with where each of its segments starts in it.
struct GroupText {
  std::string text;
  std::vector<size_t> segments;  // in order
  std::vector<size_t> starts;    // offset of each segment in text
};
[[nodiscard]] std::vector<GroupText> group_texts(const Scan& s);

// A change to a segment's decoded text: [a, b) removed, `insert` (when not
// null) written at a.
struct Edit {
  size_t a, b;
  const std::string* insert;
};
// The segment's new source bytes under `edits` (sorted by a, not
// overlapping): untouched pieces keep their bytes, touched ones are written
// escaped from their decoded text.
[[nodiscard]] std::string rewrite(std::string_view xml, const Segment& seg, const std::vector<Edit>& edits);

// A text as import reads it, with its line ends as blanks: a value found
// whole in one place and broken over a line in another is one original (the
// mapping keeps one of its forms), and a line end is one byte like a blank.
[[nodiscard]] std::string searched(std::string text);

// The word a failure of the pull reader is logged with ("malformed XML:
// <word> in <part>").
[[nodiscard]] const char* error_word(xml::XmlErrorKind kind);

}  // namespace orvek::documents::masking_export::detail
