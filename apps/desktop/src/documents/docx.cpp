// DOCX import. Tested by tests/documents/docx_test.cpp.
#include "documents/docx.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "docx_package.h"
#include "docx_parts.h"
#include "masking_export_entries.h"
#include "metafile_text.h"
#include "orvek/protocol/protocol.h"
#include "read_errors.h"
#include "xml_pull.h"

namespace orvek::documents::docx {
namespace {

DocumentError invalid(std::string text) {
  return DocumentError::make(DocumentErrorKind::InvalidDocument, std::move(text));
}

bool is_blank(std::string_view text) { return orvek::text::trim(text).empty(); }

// A "br" with an attribute of local name "type" and raw value "page".
bool is_page_break(std::string_view raw_attributes) {
  for (const auto& a : xml::attributes(raw_attributes)) {
    if (xml::local_name(a.name) == "type" && a.raw_value == "page") return true;
  }
  return false;
}

// The text of a part as import reads it: one text per page when `pages`
// (the body: a page break starts the next), else one text, a page break
// read as a line break (headers, footers, notes, comments). A carriage
// return element is a line break and an absolute tab a tab. A chart's
// cached strings and values ("v") are read as lines of their own beside its
// text elements.
std::expected<std::vector<std::string>, DocumentError> walk(std::string_view text, bool pages, bool chart = false) {
  xml::PullReader reader(text);
  std::vector<std::string> page_texts;
  std::string buffer;
  bool in_run = false;
  auto on_break = [&](const xml::Event& ev) {
    if (pages && is_page_break(ev.attributes)) {
      page_texts.push_back(std::move(buffer));
      buffer.clear();
    } else {
      buffer += '\n';
    }
  };
  while (true) {
    auto ev = reader.next();
    if (!ev) return std::unexpected(invalid("DOCX XML parse error"));
    if (ev->kind == xml::EventKind::End) break;
    switch (ev->kind) {
      case xml::EventKind::StartTag:
      case xml::EventKind::EmptyTag: {
        const auto name = xml::local_name(ev->name);
        if ((name == "t" || (chart && name == "v")) && ev->kind == xml::EventKind::StartTag)
          in_run = true;
        else if (name == "tab" || name == "ptab")
          buffer += '\t';
        else if (name == "br")
          on_break(*ev);
        else if (name == "cr")
          buffer += '\n';
        break;
      }
      case xml::EventKind::EndTag: {
        const auto name = xml::local_name(ev->name);
        if (name == "t")
          in_run = false;
        else if (chart && name == "v") {
          in_run = false;
          buffer += '\n';
        } else if (name == "p")
          buffer += '\n';
        break;
      }
      case xml::EventKind::Text:
        if (in_run) {
          if (auto resolved = xml::unescape(ev->raw))
            buffer += *resolved;
          else
            buffer += orvek::text::to_valid_utf8(ev->raw);
        }
        break;
      default:
        break;
    }
  }
  if (!(is_blank(buffer) && !page_texts.empty())) page_texts.push_back(std::move(buffer));
  return page_texts;
}

// Pages numbered from `first`, one per text; an empty one is dropped, and
// its number still counts.
void append_pages(std::vector<Page>& pages, const std::vector<std::string>& texts, std::uint32_t first) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::string normalised = normalize_text(texts[i]);
    if (!normalised.empty())
      pages.push_back(Page::text_only(first + static_cast<std::uint32_t>(i), std::move(normalised)));
  }
}

// The literal text of the numbering labels (w:lvlText's value without its
// level numbers "%1" .. "%9"), each label once that holds a letter or digit.
std::string numbering_text(std::string_view xml_text) {
  std::vector<std::string> labels;
  xml::PullReader reader(xml_text);
  while (auto ev = xml::next_element(reader)) {
    if (xml::local_name(ev->name) != "lvlText") continue;
    for (const xml::Attribute& a : xml::attributes(ev->attributes)) {
      if (xml::local_name(a.name) != "val") continue;
      const std::string value = xml::unescape(a.raw_value).value_or(orvek::text::to_valid_utf8(a.raw_value));
      std::string label;
      for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 1 < value.size() && value[i + 1] >= '1' && value[i + 1] <= '9') {
          label += ' ';
          ++i;
        } else {
          label += value[i];
        }
      }
      const bool worded = std::any_of(label.begin(), label.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0xC0;
      });
      if (worded && std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(std::move(label));
    }
  }
  std::string out;
  for (const std::string& label : labels) out += label + "\n";
  return out;
}

// The text between tags of an HTML chunk (of an MHT archive: from its first
// tag to its last).
std::string markup_text(std::string_view text, bool mime) {
  if (mime) {
    const size_t first = text.find('<'), last = text.rfind('>');
    text = first == std::string_view::npos || last < first ? std::string_view() : text.substr(first, last + 1 - first);
  }
  auto scan = masking_export::detail::scan_part(text, masking_export::detail::PartKind::Markup, {});
  if (!scan) return {};
  auto groups = masking_export::detail::group_texts(*scan);
  return groups.empty() ? std::string() : std::move(groups.front().text);
}

struct DocumentTexts {
  std::vector<std::string> body;   // one per page
  std::vector<std::string> extra;  // one per kind that holds text
};
std::expected<DocumentTexts, DocumentError> document_texts(const Package& package, int depth);

// What import reads of one part besides the body, as one text; nothing for
// a part that is missing or cannot be read (the masked export finds it
// unreadable and says so, or leaves it out).
std::optional<std::string> part_text(const Package& package, const masking_export::detail::ContentTypes& types,
                                     const ExtraPart& part, int depth) {
  auto bytes = package.read(part.name);
  if (!bytes) return std::nullopt;
  switch (part.kind) {
    case ExtraPartKind::Picture:
      return metafile_text(*bytes);
    case ExtraPartKind::Chunk:
      switch (chunk_form(part.name, types.of(part.name), *bytes)) {
        case ChunkForm::Html:
        case ChunkForm::Mht:
          if (!orvek::text::is_valid_utf8(*bytes)) return std::nullopt;
          return markup_text(*bytes, chunk_form(part.name, types.of(part.name)) == ChunkForm::Mht);
        case ChunkForm::Plain:
          if (!orvek::text::is_valid_utf8(*bytes)) return std::nullopt;
          return std::move(*bytes);
        case ChunkForm::Docx: {
          if (depth >= kMaxNestedDocuments) return std::nullopt;
          auto nested = Package::from_bytes(std::move(*bytes), package.limits());
          if (!nested) return std::nullopt;
          auto texts = document_texts(*nested, depth + 1);
          if (!texts) return std::nullopt;
          std::string joined;
          for (const auto* list : {&texts->body, &texts->extra})
            for (const std::string& t : *list) joined += t + "\n";
          return joined;
        }
        case ChunkForm::Unreadable:
          return std::nullopt;
      }
      return std::nullopt;
    default:
      break;
  }
  if (!orvek::text::is_valid_utf8(*bytes)) return std::nullopt;
  if (part.kind == ExtraPartKind::Numbering) return numbering_text(*bytes);
  auto texts = walk(*bytes, false, part.kind == ExtraPartKind::Chart);
  if (!texts) return std::nullopt;
  return std::move(texts->front());
}

// The text of the parts besides the body, one text per kind that holds any,
// each part from a new line and each text once within its kind.
std::vector<std::string> extra_texts(const Package& package, int depth) {
  auto rels = package.read(kMainRels);
  if (!rels || !orvek::text::is_valid_utf8(*rels)) return {};
  masking_export::detail::ContentTypes types;
  if (auto declared = package.read(masking_export::detail::kContentTypesName))
    types = masking_export::detail::read_content_types(*declared);
  std::array<std::vector<std::string>, kExtraPartKinds> by_kind;
  for (const ExtraPart& part : extra_parts(*rels)) {
    auto read = part_text(package, types, part, depth);
    if (!read) continue;
    std::string text = normalize_text(*read);
    auto& kind = by_kind[static_cast<std::size_t>(part.kind)];
    if (!text.empty() && std::find(kind.begin(), kind.end(), text) == kind.end()) kind.push_back(std::move(text));
  }
  std::vector<std::string> out;
  for (const auto& kind : by_kind) {
    if (kind.empty()) continue;
    std::string joined;
    for (const std::string& text : kind) joined += (joined.empty() ? "" : "\n") + text;
    out.push_back(std::move(joined));
  }
  return out;
}

std::expected<DocumentTexts, DocumentError> document_texts(const Package& package, int depth) {
  auto xml_bytes = package.read(kMainPart);
  if (!xml_bytes) {
    if (xml_bytes.error().kind == PackageError::Kind::MissingEntry) {
      return std::unexpected(invalid("DOCX missing word/document.xml"));
    }
    return std::unexpected(invalid("failed to read document.xml"));
  }
  if (!orvek::text::is_valid_utf8(*xml_bytes)) return std::unexpected(invalid("failed to read document.xml"));
  auto body = walk(*xml_bytes, true);
  if (!body) return std::unexpected(body.error());
  return DocumentTexts{std::move(*body), extra_texts(package, depth)};
}

}  // namespace

std::expected<std::vector<Page>, DocumentError> parse_document_xml(std::string_view text) {
  auto texts = walk(text, true);
  if (!texts) return std::unexpected(texts.error());
  std::vector<Page> pages;
  append_pages(pages, *texts, 1);
  return pages;
}

std::expected<std::vector<Page>, DocumentError> extract_docx(const std::filesystem::path& path,
                                                             std::uint64_t max_size_mb) {
  PackageLimits limits;
  limits.max_file_mb = max_size_mb;
  auto package = Package::open(path, limits);
  if (!package) {
    const PackageError& e = package.error();
    switch (e.kind) {
      case PackageError::Kind::Open:
        return std::unexpected(detail::document_error(e.read, "permission denied reading DOCX"));
      case PackageError::Kind::TooManyEntries:
        return std::unexpected(invalid(fmt::format("DOCX has too many ZIP entries ({}); limit is {}", e.value, 10000)));
      case PackageError::Kind::CorruptEntry:
        return std::unexpected(invalid("corrupt DOCX ZIP entry"));
      case PackageError::Kind::EntryTooLarge:
        return std::unexpected(invalid(fmt::format("DOCX ZIP entry exceeds size limit ({} bytes)", e.value)));
      case PackageError::Kind::DuplicateEntry:
        return std::unexpected(invalid(duplicate_entry_text(e.name)));
      default:
        return std::unexpected(invalid("not a valid DOCX/ZIP"));
    }
  }
  auto texts = document_texts(*package, 0);
  if (!texts) return std::unexpected(texts.error());
  // The body's pages as the body alone gives them; the other parts after
  // them, numbered on from the body's last page.
  std::vector<Page> pages;
  append_pages(pages, texts->body, 1);
  append_pages(pages, texts->extra, static_cast<std::uint32_t>(texts->body.size() + 1));
  bool any_text = false;
  for (const auto& p : pages) any_text = any_text || !is_blank(p.text);
  if (!any_text)
    return std::unexpected(DocumentError::make(DocumentErrorKind::NoTextFound, "DOCX contained no extractable text"));
  return pages;
}

}  // namespace orvek::documents::docx
