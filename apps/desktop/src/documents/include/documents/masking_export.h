// Masked export: builds the PDF or DOCX file of a masked document in memory
// from the data of a successful "masking_apply" response, and wraps it for
// the web interface, which saves the bytes where the user chooses.
//
//   auto payload = orvek::documents::masking_export::build_binary_export(
//       "PDF", response.data, std::nullopt);
//   auto reply = payload ? success_response(orvek::protocol::uuid_v4(), *payload)
//                        : error_response(orvek::protocol::uuid_v4(), payload.error());
//
// Outputs (payload `mode`):
//   pdf                     a new PDF, one or more A4 pages per masked page,
//                           Arabic shaped and right to left, font embedded ("rebuild")
//   docx, DOCX source       a copy of the source with every original (and each
//                           of its other spellings) replaced in every entry whose
//                           content is text (text and attribute values), tracked
//                           deletions and moved-from text removed, revision and
//                           comment authors given one neutral name, rule findings
//                           in text import does not read replaced where they
//                           stand, its document properties emptied (core, app,
//                           custom) and entries with unsafe names left out
//                           ("inplace"); a failure of that copy (an original left
//                           in text the page shows, an entry that cannot be read,
//                           entries over the size bounds) logs "DOCX inplace
//                           failed; rebuilding" (target
//                           orvek_lib::documents::masking_export, field error)
//                           and falls back to the rebuilt form, whose right-to-
//                           left paragraphs carry w:bidi
//   docx, otherwise         a minimal new DOCX of plain paragraphs ("rebuild")
//
// Payload keys, in this order: content (standard Base64 of the file), encoding
// "base64", format, mapping (copied from the data), mime_type, mode, path
// (null), rebuild (DOCX only: null when written in place, else {"cause",
// "part"}: why it was rebuilt, one of "visible_text_unmapped",
// "unreadable_part", "too_large", "other", and the entry at fault or null),
// report (copied from the data), and for DOCX dropped: [{"part", "reason"}],
// what the copy written in place left out or wrote blank because it could
// not be masked there ("embedded_object", "thumbnail", "unreadable_chunk",
// "mail_merge_data", "picture_text"; empty when rebuilt).
//
// Errors (ExportError, code "EXPORT_FAILED"): "unsupported host export format: {}",
// "DOCX has two ZIP entries named {}" (no copy of such a package is made,
// in place or rebuilt), and the ZIP writer's own texts for a rebuilt DOCX. Nothing is written to
// disk; the source path is only read. No lock is taken: safe to call from any
// thread, but the work is CPU-bound and belongs on a worker thread.
// Tested by tests/documents/masking_export*_test.cpp.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvek/protocol/protocol.h"

namespace orvek::documents::masking_export {

using Json = nlohmann::json;

inline constexpr std::string_view kLogTarget = "orvek_lib::documents::masking_export";
inline constexpr std::string_view kPdfMime = "application/pdf";
inline constexpr std::string_view kDocxMime = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

struct ExportError {
  std::string code;
  std::string message;
  static ExportError failed(std::string message) { return {"EXPORT_FAILED", std::move(message)}; }
};

// A rule match in one of the texts handed to a RuleScan: the text's index,
// the value's character offsets in it, and the entity's label.
struct RuleFinding {
  std::size_t text = 0;
  std::size_t start = 0;
  std::size_t end = 0;
  std::string label;
};

// The rule matches in some texts, or why the rules could not run. A scan may
// hold back matches past a bound per text; the export then asks again.
using RuleScan =
    std::function<std::expected<std::vector<RuleFinding>, std::string>(const std::vector<std::string>& texts)>;

// `format` is lower-cased with full Unicode case mapping; "pdf" or "docx".
// `source` is the checked, canonical path of the original document, if any.
// `rules`, when set, reads the text of an in-place DOCX that import does not
// read (field codes, link targets, alt text and every other attribute, parts
// other than the body, headers, footers, notes and comments): a match there
// is replaced by its category's placeholder where it stands, and a link
// target holding one is emptied, since the review never saw the value.
[[nodiscard]] std::expected<Json, ExportError> build_binary_export(std::string_view format, Json masking_data,
                                                                   const std::optional<std::filesystem::path>& source,
                                                                   const RuleScan& rules = {});

// The payload object for `bytes`; `format` must be "pdf" or "docx".
[[nodiscard]] Json export_payload(std::string_view format, std::string_view bytes, std::string_view mode,
                                  std::string_view mime_type, Json mapping, Json report);

[[nodiscard]] protocol::IpcResponse success_response(std::string id, Json payload);
[[nodiscard]] protocol::IpcResponse error_response(std::string id, const ExportError& error);

}  // namespace orvek::documents::masking_export
