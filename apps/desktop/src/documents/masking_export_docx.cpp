// The masked DOCX: a copy of a DOCX source with every original replaced, or
// a minimal new package of plain paragraphs.
// Tested by tests/documents/masking_export_docx_test.cpp.
#include <algorithm>
#include <span>

#include <fmt/format.h>
#include <orvek/text/text.h>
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

constexpr std::string_view kContentTypesName = "[Content_Types].xml";
constexpr std::string_view kMainPart = "word/document.xml";

// Every XML and relationships part may hold text, the content types excepted.
bool is_text_part(std::string_view name) {
  if (name == kContentTypesName) return false;
  const std::string lower = orvek::text::ascii_lower(name);
  return lower.ends_with(".xml") || lower.ends_with(".rels");
}

// A name that would be written outside the folder it is extracted into.
bool is_unsafe_name(std::string_view name) {
  if (name.starts_with('/') || name.starts_with('\\')) return true;
  if (name.size() >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return true;
  size_t start = 0;
  for (;;) {
    size_t end = name.find_first_of("/\\", start);
    if (name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

bool has_docx_extension(const std::filesystem::path& p) {
  return orvek::text::ascii_lower(p.extension().string()) == ".docx";
}

std::shared_ptr<spdlog::logger> export_logger() {
  auto logger = spdlog::get(std::string(kLogTarget));
  return logger ? logger : spdlog::default_logger();
}

// Sets the content of every element `tag` (its attributes stay; a
// self-closing one stays as it is), searching from the start for each tag.
std::string set_element_texts(std::string xml, std::span<const std::string_view> tags, std::string_view value) {
  for (std::string_view tag : tags) {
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
      xml.replace(gt + 1, end - gt - 1, value);
      from = gt + 1 + value.size() + close.size();
    }
  }
  return xml;
}

// Texts for the rule scan, handed over in batches of about 4 MiB.
class RuleBatch {
 public:
  explicit RuleBatch(const RuleScan& rules) : rules_(rules) {}
  [[nodiscard]] std::expected<void, std::string> add(std::string text) {
    if (!rules_ || text.find_first_not_of(" \t\r\n") == std::string::npos) return {};
    size_ += text.size();
    texts_.push_back(std::move(text));
    return size_ >= (4u << 20) ? flush() : std::expected<void, std::string>();
  }
  [[nodiscard]] std::expected<void, std::string> flush() {
    if (texts_.empty()) return {};
    auto found = rules_(texts_);
    texts_.clear();
    size_ = 0;
    if (!found) return std::unexpected(found.error());
    matches_ += *found;
    return {};
  }
  [[nodiscard]] size_t matches() const { return matches_; }

 private:
  const RuleScan& rules_;
  std::vector<std::string> texts_;
  size_t size_ = 0;
  size_t matches_ = 0;
};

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
  if (auto logger = export_logger()) logger->warn("DOCX inplace failed; rebuilding error={}", error);
}

// The forms an original takes inside a link address: percent-encoded with
// upper- or lower-case digits, and with "+" for blanks (query strings).
std::vector<std::string> url_forms(std::string_view original) {
  auto encode = [&](const char* digits, bool plus) {
    std::string out;
    for (unsigned char c : original) {
      const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '.' || c == '_' || c == '~' || c == '@';
      if (plain) {
        out += static_cast<char>(c);
      } else if (plus && c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += digits[c >> 4];
        out += digits[c & 15];
      }
    }
    return out;
  };
  std::vector<std::string> forms;
  for (std::string form :
       {encode("0123456789ABCDEF", false), encode("0123456789abcdef", false), encode("0123456789ABCDEF", true)}) {
    if (form != original && std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(form);
  }
  return forms;
}

// The pairs, and each original's link-address forms with its replacement,
// longest original first again.
std::vector<ReplacementPair> with_url_forms(std::vector<ReplacementPair> pairs) {
  const size_t given = pairs.size();
  for (size_t i = 0; i < given; ++i) {
    for (std::string& form : url_forms(pairs[i].original)) pairs.push_back({std::move(form), pairs[i].replacement});
  }
  std::stable_sort(pairs.begin(), pairs.end(), [](const ReplacementPair& a, const ReplacementPair& b) {
    return a.original.size() > b.original.size();
  });
  return pairs;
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
  return set_element_texts(std::move(xml), kTags, "");
}

std::string empty_app_properties(std::string xml) {
  static constexpr std::string_view kTags[] = {"Company", "Manager"};
  return set_element_texts(std::move(xml), kTags, "");
}

std::string neutral_custom_properties(std::string xml) {
  static constexpr std::string_view kEmpty[] = {"vt:lpwstr", "vt:lpstr",   "vt:bstr",    "vt:blob",     "vt:oblob",
                                                "vt:stream", "vt:ostream", "vt:storage", "vt:ostorage", "vt:vstream"};
  static constexpr std::string_view kZero[] = {"vt:i1",  "vt:i2",  "vt:i4",   "vt:i8", "vt:int", "vt:ui1",     "vt:ui2",
                                               "vt:ui4", "vt:ui8", "vt:uint", "vt:r4", "vt:r8",  "vt:decimal", "vt:cy"};
  static constexpr std::string_view kFalse[] = {"vt:bool"};
  static constexpr std::string_view kDate[] = {"vt:filetime", "vt:date"};
  xml = set_element_texts(std::move(xml), kEmpty, "");
  xml = set_element_texts(std::move(xml), kZero, "0");
  xml = set_element_texts(std::move(xml), kFalse, "false");
  return set_element_texts(std::move(xml), kDate, "1970-01-01T00:00:00Z");
}

std::expected<std::string, std::string> redact_docx_inplace(const std::filesystem::path& source,
                                                            const std::vector<ReplacementPair>& pairs,
                                                            const InplaceLimits& limits, const RuleScan& rules) {
  auto package = docx::Package::open(source, {limits.max_entries, limits.max_entry_bytes});
  if (!package) return std::unexpected(package_error_text(package.error(), ""));
  constexpr const char* kTooLarge = "DOCX entries exceed 512 MiB uncompressed";
  uint64_t declared = 0;
  for (const docx::PackageEntry& entry : package->entries()) declared += entry.size;  // each at most 50 MiB
  if (declared > limits.max_total_bytes) return std::unexpected(kTooLarge);

  auto zip = ZipWriter::create(std::time(nullptr));
  if (!zip) return std::unexpected(zip.error());
  const PartRedactor redactor(pairs);
  RuleBatch scan(rules);
  uint64_t read = 0;
  size_t left_out = 0;
  const auto& entries = package->entries();
  for (size_t index = 0; index < entries.size(); ++index) {
    const std::string& name = entries[index].name;
    if (is_unsafe_name(name)) {
      ++left_out;
      continue;
    }
    if (!is_text_part(name)) {
      // Copied in pieces as it is read: at most one piece in memory.
      std::string failure;
      if (auto begun = zip->begin(name, entries[index].size); !begun) return std::unexpected(begun.error());
      auto copied = package->stream_at(index, [&](std::string_view piece) {
        read += piece.size();
        if (read > limits.max_total_bytes) {
          failure = kTooLarge;
          return false;
        }
        auto wrote = zip->write(piece);
        if (!wrote) failure = wrote.error();
        return wrote.has_value();
      });
      if (!failure.empty()) return std::unexpected(failure);
      if (!copied) return std::unexpected(package_error_text(copied.error(), name));
      if (auto ended = zip->end(); !ended) return std::unexpected(ended.error());
      continue;
    }
    auto content = package->read_at(index);
    if (!content) return std::unexpected(package_error_text(content.error(), name));
    read += content->size();
    if (read > limits.max_total_bytes) return std::unexpected(kTooLarge);
    // A part we cannot read as text could hide an original: rebuild instead.
    // NUL never occurs in XML text: its presence means UTF-16, where no
    // UTF-8 original could be found.
    if (!orvek::text::is_valid_utf8(*content) || content->find('\0') != std::string::npos)
      return std::unexpected("text part is not UTF-8: " + name);
    if (name == "docProps/core.xml") *content = empty_core_properties(std::move(*content));
    if (name == "docProps/app.xml") *content = empty_app_properties(std::move(*content));
    if (name == "docProps/custom.xml") *content = neutral_custom_properties(std::move(*content));
    auto redacted = redactor.redact(*content);
    if (!redacted) return std::unexpected(redacted.error() + " in " + name);
    auto leaked = redactor.leaks(*redacted);
    if (!leaked) return std::unexpected(leaked.error() + " in " + name);
    if (*leaked) return std::unexpected("an original remains in " + name);
    if (name != kMainPart && rules) {
      auto text = redactor.rule_text(*redacted);
      if (!text) return std::unexpected(text.error() + " in " + name);
      if (auto added = scan.add(std::move(*text)); !added) return std::unexpected(added.error());
    }
    content->clear();
    if (auto added = zip->add(name, *redacted); !added) return std::unexpected(added.error());
  }
  if (auto flushed = scan.flush(); !flushed) return std::unexpected(flushed.error());
  if (scan.matches() > 0)
    return std::unexpected(fmt::format("rule matches outside word/document.xml: {}", scan.matches()));
  if (left_out > 0) {
    if (auto logger = export_logger()) logger->warn("DOCX entries with unsafe names left out count={}", left_out);
  }
  return zip->finish();
}

std::expected<DocxResult, ExportError> export_docx(const MaskingInput& input,
                                                   const std::optional<std::filesystem::path>& source,
                                                   const RuleScan& rules) {
  if (source && has_docx_extension(*source)) {
    auto copy = redact_docx_inplace(*source, with_url_forms(replacements_from_mapping(input.mapping)), {}, rules);
    if (copy) return DocxResult{std::move(*copy), "inplace"};
    log_rebuild(copy.error());
  }
  auto rebuilt = rebuild_docx(input.pages);
  if (!rebuilt) return std::unexpected(ExportError::failed(rebuilt.error()));
  return DocxResult{std::move(*rebuilt), "rebuild"};
}

}  // namespace orvek::documents::masking_export::detail
