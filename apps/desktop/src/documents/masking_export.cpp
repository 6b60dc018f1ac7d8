// Masked export: reading the masking data, replacement pairs, the payload and
// the reply records. Tested by tests/documents/masking_export_test.cpp.
#include "documents/masking_export.h"

#include <algorithm>
#include <unordered_set>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "crypto/base64.h"
#include "masking_export_internal.h"

namespace orvek::documents::masking_export {
namespace detail {
namespace {

// A masked export takes the masking data as JSON and builds a PDF or DOCX wrapped in a reply
// payload. build_binary_export lower-cases the format word, with the root locale so that the
// system language cannot change the result, and read_masking_data splits the JSON into pages,
// mapping and report. The replacement pairs must be taken from the mapping before it is moved into
// the payload. The finished bytes go out as base64 together with the mapping and report.
std::string lower_case(std::string_view word) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<int32_t>(word.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

// Takes the JSON by value so that page texts, mapping and report can be moved out instead of
// copied. Input that is not an object gives an empty result, not an error.
MaskingInput read_masking_data(Json data) {
  MaskingInput in;
  if (!data.is_object()) return in;
  Json* list = nullptr;
  if (auto it = data.find("masked_pages"); it != data.end()) {
    // The presence of masked_pages decides, not its content: if it is there but empty or not an
    // array, pages is not tried and only masked_text remains as a fallback.
    list = &*it;
  } else if (auto p = data.find("pages"); p != data.end()) {
    list = &*p;
  }
  if (list != nullptr && list->is_array() && !list->empty()) {
    uint64_t position = 0;
    for (Json& element : *list) {
      // Counts every element, so a page without a usable number gets its 1-based place. Three
      // elements of which only the second has a number, 7, become pages 1, 7 and 3.
      ++position;
      MaskedPage page;
      page.page_number = position;
      if (element.is_object()) {
        if (auto t = element.find("text"); t != element.end() && t->is_string())
          page.text = std::move(t->get_ref<std::string&>());
        if (auto n = element.find("page_number"); n != element.end()) {
          if (n->is_number_unsigned())
            page.page_number = n->get<uint64_t>();
          else if (n->is_number_integer() && n->get<int64_t>() >= 0)
            page.page_number = uint64_t(n->get<int64_t>());
        }
      }
      in.pages.push_back(std::move(page));
    }
  }
  if (in.pages.empty()) {
    if (auto t = data.find("masked_text"); t != data.end() && t->is_string())
      in.pages.push_back({1, t->get<std::string>()});
  }
  if (auto m = data.find("mapping"); m != data.end()) in.mapping = std::move(*m);
  if (auto r = data.find("report"); r != data.end()) in.report = std::move(*r);
  return in;
}

std::vector<ReplacementPair> replacements_from_mapping(const Json& mapping) {
  // A mapping carried as its text (protocol::raw_json) is read as values
  // only while its pairs are taken.
  if (mapping.is_binary() && mapping.get_binary().has_subtype() &&
      mapping.get_binary().subtype() == protocol::kRawJsonSubtype) {
    const Json::binary_t& bytes = mapping.get_binary();
    // Parsing without exceptions gives a discarded value for malformed text, which is not an array
    // and so yields no pairs. JSON text cannot produce a binary value, so this recurses only once.
    return replacements_from_mapping(Json::parse(bytes.begin(), bytes.end(), nullptr, false));
  }
  std::vector<ReplacementPair> pairs;
  if (!mapping.is_array()) return pairs;
  std::unordered_set<std::string> seen;
  // Originals are trimmed and the first occurrence wins: a later entry with the same text is
  // ignored even if its replacement differs. Blank originals are dropped, as there would be
  // nothing to search for.
  auto add = [&](const Json& text, const std::string& replacement) {
    if (!text.is_string()) return;
    std::string original(orvek::text::trim(text.get_ref<const std::string&>()));
    if (original.empty() || !seen.insert(original).second) return;
    pairs.push_back({std::move(original), replacement});
  };
  for (const Json& entry : mapping) {
    if (!entry.is_object()) continue;
    std::string replacement;
    // Without a string replacement the original is still listed, paired with empty text.
    if (auto r = entry.find("replacement"); r != entry.end() && r->is_string()) replacement = r->get<std::string>();
    if (auto o = entry.find("original"); o != entry.end()) add(*o, replacement);
    if (auto s = entry.find("spellings"); s != entry.end() && s->is_array())
      for (const Json& spelling : *s) add(spelling, replacement);
  }
  // Longest original first, in bytes, so that applying the pairs in order meets "New York City"
  // (13) before "New York" (8), which it contains. Equal lengths keep the mapping's order.
  std::stable_sort(pairs.begin(), pairs.end(), [](const ReplacementPair& a, const ReplacementPair& b) {
    return a.original.size() > b.original.size();
  });
  return pairs;
}

}  // namespace detail

// The format word is matched without regard to case. source and rules matter only for DOCX; a PDF
// is always built from the page texts.
std::expected<Json, ExportError> build_binary_export(std::string_view format, Json masking_data,
                                                     const std::optional<std::filesystem::path>& source,
                                                     const RuleScan& rules) {
  const std::string word = detail::lower_case(format);
  if (word == "pdf") {
    auto input = detail::read_masking_data(std::move(masking_data));
    // Collected in a separate step because the mapping is moved away in the export_payload call
    // below.
    std::vector<std::string> replacements;
    for (auto& pair : detail::replacements_from_mapping(input.mapping))
      replacements.push_back(std::move(pair.replacement));
    return export_payload("pdf", detail::write_pdf(input.pages, replacements), "rebuild", kPdfMime,
                          std::move(input.mapping), std::move(input.report));
  }
  if (word == "docx") {
    auto input = detail::read_masking_data(std::move(masking_data));
    auto docx = detail::export_docx(input, source, rules);
    if (!docx) return std::unexpected(docx.error());
    Json payload =
        export_payload("docx", docx->bytes, docx->mode, kDocxMime, std::move(input.mapping), std::move(input.report));
    // Only DOCX answers carry these two keys: why the package was rebuilt, null after an in-place
    // copy, and which parts were left out or blanked.
    payload["rebuild"] = std::move(docx->rebuild);
    payload["dropped"] = std::move(docx->dropped);
    return payload;
  }
  return std::unexpected(ExportError::failed("unsupported host export format: " + word));
}

// The file is binary and JSON strings must be UTF-8, so it travels as base64. path is null because
// the content is in the payload itself.
Json export_payload(std::string_view format, std::string_view bytes, std::string_view mode, std::string_view mime_type,
                    Json mapping, Json report) {
  Json payload = Json::object();
  payload["content"] = crypto::base64_encode(bytes);
  payload["encoding"] = "base64";
  payload["format"] = format == "pdf" ? "pdf" : "docx";
  payload["mapping"] = std::move(mapping);
  payload["mime_type"] = mime_type;
  payload["mode"] = mode;
  payload["path"] = nullptr;
  payload["report"] = std::move(report);
  return payload;
}

protocol::IpcResponse success_response(std::string id, Json payload) {
  return protocol::IpcResponse::ok(std::move(id), std::move(payload));
}

protocol::IpcResponse error_response(std::string id, const ExportError& error) {
  return protocol::IpcResponse::fail(std::move(id), error.code, error.message);
}

}  // namespace orvek::documents::masking_export
