// The masked DOCX: a copy of a DOCX source with every original replaced, or
// a minimal new package of plain paragraphs.
// Tested by tests/documents/masking_export_docx_test.cpp.
#include <spdlog/spdlog.h>

#include "documents/masking_export_zip.h"
#include "docx_package.h"
#include "masking_export_internal.h"
#include "masking_export_text.h"
#include "xml_pull.h"

namespace orvek::documents::masking_export::detail {
namespace {

constexpr std::string_view kContentTypes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
    "  <Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
    "  <Default Extension=\"xml\" ContentType=\"application/xml\"/>\n"
    "  <Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>\n"
    "</Types>";

constexpr std::string_view kRels =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
    "  <Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/>\n"
    "</Relationships>";

bool is_text_part(std::string_view name) {
  return name == "word/document.xml" || name == "word/comments.xml" || name == "word/endnotes.xml" ||
         name == "word/footnotes.xml" || name.starts_with("word/header") || name.starts_with("word/footer");
}

bool has_docx_extension(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return ext == ".docx";
}

std::string package_error_text(const docx::PackageError& e, std::string_view name) {
  using Kind = docx::PackageError::Kind;
  switch (e.kind) {
    case Kind::Open:
      return e.system.message();
    case Kind::NotZip:
      return "not a valid DOCX/ZIP";
    case Kind::TooManyEntries:
      return "DOCX has too many ZIP entries";
    case Kind::CorruptEntry:
      return "corrupt DOCX ZIP entry";
    case Kind::EntryTooLarge:
      return "DOCX ZIP entry exceeds size limit";
    case Kind::MissingEntry:
    case Kind::ReadFailed:
      break;
  }
  return "failed reading " + std::string(name);
}

void log_rebuild(const std::string& error) {
  auto logger = spdlog::get(std::string(kLogTarget));
  if (!logger) logger = spdlog::default_logger();
  if (logger) logger->warn("DOCX inplace failed; rebuilding error={}", error);
}

}  // namespace

std::string rebuilt_document_xml(const std::vector<MaskedPage>& pages) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">\n"
      "<w:body>";
  for (size_t i = 0; i < pages.size(); ++i) {
    if (i > 0) xml += "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";
    std::string_view text = pages[i].text;
    size_t start = 0;
    for (;;) {
      size_t end = text.find('\n', start);
      xml += "<w:p><w:r><w:t xml:space=\"preserve\">";
      const std::string_view line =
          text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      xml::append_escaped(xml, line, true);
      xml += "</w:t></w:r></w:p>";
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  xml += "</w:body></w:document>";
  return xml;
}

std::expected<std::string, std::string> rebuild_docx(const std::vector<MaskedPage>& pages) {
  auto zip = ZipWriter::create(std::time(nullptr));
  if (!zip) return std::unexpected(zip.error());
  for (auto [name, bytes] :
       {std::pair<std::string_view, std::string>{"[Content_Types].xml", std::string(kContentTypes)},
        {"_rels/.rels", std::string(kRels)},
        {"word/document.xml", rebuilt_document_xml(pages)}}) {
    if (auto added = zip->add(name, std::move(bytes)); !added) return std::unexpected(added.error());
  }
  return zip->finish();
}

std::string empty_core_properties(std::string xml) {
  static constexpr std::string_view kTags[] = {"dc:creator",        "dc:title",    "dc:subject",  "dc:description",
                                               "cp:lastModifiedBy", "cp:keywords", "cp:category", "cp:contentStatus"};
  for (std::string_view tag : kTags) {
    const std::string open = "<" + std::string(tag);
    const std::string close = "</" + std::string(tag) + ">";
    size_t from = 0;
    for (;;) {
      size_t start = xml.find(open, from);
      if (start == std::string::npos) break;
      size_t gt = xml.find('>', start + open.size());
      if (gt == std::string::npos) break;
      if (xml[gt - 1] == '/') {
        from = gt + 1;
        continue;
      }
      size_t end = xml.find(close, gt + 1);
      if (end == std::string::npos) break;
      xml.erase(gt + 1, end - gt - 1);
      from = gt + 1 + close.size();
    }
  }
  return xml;
}

std::expected<std::string, std::string> redact_docx_inplace(const std::filesystem::path& source,
                                                            const std::vector<ReplacementPair>& pairs,
                                                            const InplaceLimits& limits) {
  auto package = docx::Package::open(source, {limits.max_entries, limits.max_entry_bytes});
  if (!package) return std::unexpected(package_error_text(package.error(), ""));
  auto zip = ZipWriter::create(std::time(nullptr));
  if (!zip) return std::unexpected(zip.error());
  const PartRedactor redactor(pairs);
  for (const docx::PackageEntry& entry : package->entries()) {
    const std::string& name = entry.name;
    auto content = package->read(name);
    if (!content) return std::unexpected(package_error_text(content.error(), name));
    const bool core = name == "docProps/core.xml";
    if (is_text_part(name) || core) {
      // A part we cannot read as text could hide an original: rebuild instead.
      // NUL never occurs in XML text: its presence means UTF-16, where no
      // UTF-8 original could be found.
      if (!orvek::text::is_valid_utf8(*content) || content->find('\0') != std::string::npos)
        return std::unexpected("text part is not UTF-8: " + name);
      if (core) *content = empty_core_properties(std::move(*content));
      auto redacted = redactor.redact(*content);
      if (!redacted) return std::unexpected(redacted.error() + " in " + name);
      auto leaked = redactor.leaks(*redacted);
      if (!leaked) return std::unexpected(leaked.error() + " in " + name);
      if (*leaked) return std::unexpected("an original remains in " + name);
      *content = std::move(*redacted);
    }
    if (auto added = zip->add(name, std::move(*content)); !added) return std::unexpected(added.error());
  }
  return zip->finish();
}

std::expected<DocxResult, ExportError> export_docx(const MaskingInput& input,
                                                   const std::optional<std::filesystem::path>& source) {
  if (source && has_docx_extension(*source)) {
    auto copy = redact_docx_inplace(*source, replacements_from_mapping(input.mapping));
    if (copy) return DocxResult{std::move(*copy), "inplace"};
    log_rebuild(copy.error());
  }
  auto rebuilt = rebuild_docx(input.pages);
  if (!rebuilt) return std::unexpected(ExportError::failed(rebuilt.error()));
  return DocxResult{std::move(*rebuilt), "rebuild"};
}

}  // namespace orvek::documents::masking_export::detail
