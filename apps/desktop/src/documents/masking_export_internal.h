// Internals of the masked export, shared by its writers and its tests.
#pragma once

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/masking_export.h"
#include "xml_pull.h"

namespace orvek::documents::masking_export::detail {

struct MaskedPage {
  uint64_t page_number = 0;  // read, not used by the writers
  std::string text;
};

struct MaskingInput {
  std::vector<MaskedPage> pages;
  Json mapping = Json::array();
  Json report = Json::object();
};

struct ReplacementPair {
  std::string original;
  std::string replacement;
};

// Pages from "masked_pages" when present (else "pages"), used only when a
// non-empty list; else "masked_text" as the one page; mapping and report as
// given (moved out of `data`).
[[nodiscard]] MaskingInput read_masking_data(Json data);

// Trimmed originals, untrimmed replacements, the first pair per original,
// stably sorted longest original first (by bytes). Each text of an entry's
// `spellings` (the other texts its replacement stands for) is an original
// of that replacement too.
[[nodiscard]] std::vector<ReplacementPair> replacements_from_mapping(const Json& mapping);

// Why an in-place copy could not be made; the export rebuilds the document
// then and says why (cause_word gives the answer's word).
enum class RebuildCause {
  VisibleTextUnmapped,  // "visible_text_unmapped": a value in text the page shows was not mapped back
  UnreadablePart,       // "unreadable_part": an entry whose XML (or text) cannot be read
  TooLarge,             // "too_large": the package, or the matches in it, pass the bounds
  Other,                // "other": no DOCX source, not a package, a writer failure
};
[[nodiscard]] std::string_view cause_word(RebuildCause cause);

struct InplaceFailure {
  RebuildCause cause = RebuildCause::Other;
  std::string message;              // for the log; never holds an original
  std::optional<std::string> part;  // the entry at fault, by the name the copy gives it
  bool duplicate = false;           // two entries of one name: no copy at all
};

// A part the in-place copy leaves out (or, for a picture, writes blank),
// by the name the copy would give it, and why: "embedded_object" (a
// workbook behind a chart, an OLE object), "thumbnail" (the page-1
// preview), "unreadable_chunk" (an altChunk in a form import does not
// read), "mail_merge_data", "picture_text" (a picture whose text records
// hold a value, replaced by a blank one). A part of a nested document is
// named "outer: inner".
struct DroppedPart {
  std::string part;
  std::string reason;
};
struct InplaceCopy {
  std::string bytes;
  std::vector<DroppedPart> dropped;
};

// PDF writer (never fails: a missing font falls back to another installed face).
// No line ends inside a bracketed placeholder or inside one of
// `replacements` (the mapping's) that a line can hold.
[[nodiscard]] std::string write_pdf(const std::vector<MaskedPage>& pages,
                                    const std::vector<std::string>& replacements = {});

// The rebuilt DOCX of plain paragraphs.
[[nodiscard]] std::expected<std::string, std::string> rebuild_docx(const std::vector<MaskedPage>& pages);
[[nodiscard]] std::string rebuilt_document_xml(const std::vector<MaskedPage>& pages);

// Limits of the in-place copy: entries per archive, bytes per entry (as the
// archive records them), and all entries' bytes together (as recorded, and
// as read); the values at the limits are allowed.
struct InplaceLimits {
  uint64_t max_entries = 10'000;
  uint64_t max_entry_bytes = 50ull * 1024 * 1024;
  uint64_t max_total_bytes = 512ull * 1024 * 1024;
};

// The in-place copy of a DOCX source, or the reason it could not be made.
// Every entry whose content is text is a text part: by its extension (xml,
// rels, svg, vml, htm, html, mht, txt) or its declared content type; binary
// objects and raster images are copied as they are. [Content_Types].xml only
// has its part names rewritten. In every XML part, tracked deletions and
// moved-from text go and authors get one neutral name (neutral_revisions).
// An entry whose name holds an original or a rule finding gets a neutral one
// (word/media/image2.png), and every relationship and part name naming it
// follows. An entry whose name is absolute or holds a ".." piece is left
// out. `rules` (when set) reads the text of each part that import does not
// read, and its findings are replaced there (PartScope). The copy fails on
// an original still found in a part (also read as import reads the body),
// and on a MIME archive whose text is encoded (quoted-printable, Base64).
[[nodiscard]] std::expected<InplaceCopy, InplaceFailure> redact_docx_inplace(const std::filesystem::path& source,
                                                                             std::vector<ReplacementPair> pairs,
                                                                             const InplaceLimits& limits = {},
                                                                             const RuleScan& rules = {});

// An XML part of a word processor's package with its tracked changes
// accepted as far as text goes (w:del and w:moveFrom removed with all they
// hold) and every author neutral: attributes "author" (of any prefix) read
// kNeutralAuthor, "initials" are emptied, and a w15:presenceInfo names no
// one (provider "None", user kNeutralAuthor). Nothing when the part holds
// none of them; an error when it is not well-formed.
inline constexpr std::string_view kNeutralAuthor = "Author";
[[nodiscard]] std::expected<std::optional<std::string>, std::string> neutral_revisions(std::string_view xml);

// Namespaces the copy matches elements by (whatever prefix a part binds).
inline constexpr std::string_view kWordprocessingMain = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr std::string_view kWordprocessingStrict = "http://purl.oclc.org/ooxml/wordprocessingml/main";
inline constexpr std::string_view kRelationshipsNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kRelationshipsStrict = "http://purl.oclc.org/ooxml/officeDocument/relationships";
inline constexpr std::string_view kDublinCore = "http://purl.org/dc/elements/1.1/";
inline constexpr std::string_view kCoreProperties =
    "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
inline constexpr std::string_view kExtendedProperties =
    "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties";
inline constexpr std::string_view kVariantTypes =
    "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes";
[[nodiscard]] inline bool is_wordprocessing_namespace(std::string_view uri) {
  return uri == kWordprocessingMain || uri == kWordprocessingStrict;
}

// An element of an XML part as edit_elements shows it: its namespace and
// local name, and its attributes' namespaces.
class Bindings;
class ElementView {
 public:
  ElementView(const xml::Event& ev, const std::vector<xml::Attribute>& attrs, const Bindings& bindings)
      : event_(ev), attrs_(attrs), bindings_(&bindings) {}
  [[nodiscard]] std::string_view uri() const { return uri_of(event_.name); }
  [[nodiscard]] std::string_view local() const { return xml::local_name(event_.name); }
  [[nodiscard]] std::string_view name() const { return event_.name; }
  [[nodiscard]] const std::vector<xml::Attribute>& attributes() const { return attrs_; }
  // The namespace of a qualified name here (an element's or an attribute's;
  // an attribute without a prefix has none).
  [[nodiscard]] std::string_view uri_of(std::string_view qualified) const;

 private:
  const xml::Event& event_;
  const std::vector<xml::Attribute>& attrs_;
  const Bindings* bindings_;
};

// What becomes of a chosen element: removed with all it holds, or its
// content set to `content` (an empty tag stays as it is).
struct ElementAction {
  bool remove = false;
  std::string_view content;
};
// The part with the elements `choose` picks changed (not those inside a
// chosen one); nothing when it picks none; an error when it is not
// well-formed.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> edit_elements(
    std::string_view xml, const std::function<std::optional<ElementAction>(const ElementView&)>& choose);

// Empties the eight personal properties of docProps/core.xml.
[[nodiscard]] std::string empty_core_properties(std::string xml);
// Empties Company and Manager of docProps/app.xml.
[[nodiscard]] std::string empty_app_properties(std::string xml);
// docProps/custom.xml with every value neutral: texts and binary values
// empty, numbers 0, booleans false, dates 1970-01-01T00:00:00Z.
[[nodiscard]] std::string neutral_custom_properties(std::string xml);

// The DOCX writer: in place when `source` is a .docx, rebuilt otherwise or
// on failure; `rebuild` is the answer's key (null in place), `dropped` its
// list of what the copy left out ({"part", "reason"}; empty when rebuilt).
// A package with two entries of one name is refused.
struct DocxResult {
  std::string bytes;
  std::string mode;
  Json rebuild;
  Json dropped;
};
[[nodiscard]] std::expected<DocxResult, ExportError> export_docx(const MaskingInput& input,
                                                                 const std::optional<std::filesystem::path>& source,
                                                                 const RuleScan& rules = {});

}  // namespace orvek::documents::masking_export::detail
