// Internals of the masked export, shared by its writers and its tests.
#pragma once

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/masking_export.h"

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
// non-empty list; else "masked_text" as the one page; mapping and report as given.
[[nodiscard]] MaskingInput read_masking_data(const Json& data);

// Trimmed originals, untrimmed replacements, the first pair per original,
// stably sorted longest original first (by bytes).
[[nodiscard]] std::vector<ReplacementPair> replacements_from_mapping(const Json& mapping);

// PDF writer (never fails: a missing font falls back to another installed face).
[[nodiscard]] std::string write_pdf(const std::vector<MaskedPage>& pages);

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
// has its part names rewritten. An entry whose name holds an original gets a
// neutral one (word/media/image2.png), and every relationship and part name
// naming it follows. An entry whose name is absolute or holds a ".." piece is
// left out. `rules` (when set) is asked for the rule matches in the text of
// every part but word/document.xml, and in the entry names, once the
// originals are replaced; any match fails the copy, and so does an original
// still found in a part read as import reads the body, or a MIME archive
// whose text is encoded (quoted-printable, Base64).
[[nodiscard]] std::expected<std::string, std::string> redact_docx_inplace(const std::filesystem::path& source,
                                                                          const std::vector<ReplacementPair>& pairs,
                                                                          const InplaceLimits& limits = {},
                                                                          const RuleScan& rules = {});

// Empties the eight personal properties of docProps/core.xml.
[[nodiscard]] std::string empty_core_properties(std::string xml);
// Empties Company and Manager of docProps/app.xml.
[[nodiscard]] std::string empty_app_properties(std::string xml);
// docProps/custom.xml with every value neutral: texts and binary values
// empty, numbers 0, booleans false, dates 1970-01-01T00:00:00Z.
[[nodiscard]] std::string neutral_custom_properties(std::string xml);

// The DOCX writer: in place when `source` is a .docx, rebuilt otherwise or on failure.
struct DocxResult {
  std::string bytes;
  std::string mode;
};
[[nodiscard]] std::expected<DocxResult, ExportError> export_docx(const MaskingInput& input,
                                                                 const std::optional<std::filesystem::path>& source,
                                                                 const RuleScan& rules = {});

}  // namespace orvek::documents::masking_export::detail
