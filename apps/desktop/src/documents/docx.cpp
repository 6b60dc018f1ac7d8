// DOCX import. Tested by tests/documents/docx_test.cpp.
#include "documents/docx.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "docx_package.h"
#include "docx_parts.h"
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
// read as a line break (headers, footers, notes, comments).
std::expected<std::vector<std::string>, DocumentError> walk(std::string_view text, bool pages) {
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
        if (name == "t" && ev->kind == xml::EventKind::StartTag)
          in_run = true;
        else if (name == "tab")
          buffer += '\t';
        else if (name == "br")
          on_break(*ev);
        break;
      }
      case xml::EventKind::EndTag: {
        const auto name = xml::local_name(ev->name);
        if (name == "t")
          in_run = false;
        else if (name == "p")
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

// The text of the parts besides the body, one text per kind (headers,
// footers, footnotes, endnotes, comments) that holds any, each part from a
// new line and each text once within its kind. A part that is missing or
// cannot be read is passed over: the masked export finds it unreadable and
// says so.
std::vector<std::string> extra_texts(const Package& package) {
  auto rels = package.read(kMainRels);
  if (!rels || !orvek::text::is_valid_utf8(*rels)) return {};
  std::array<std::vector<std::string>, kExtraPartKinds> by_kind;
  for (const ExtraPart& part : extra_parts(*rels)) {
    auto bytes = package.read(part.name);
    if (!bytes || !orvek::text::is_valid_utf8(*bytes)) continue;
    auto texts = walk(*bytes, false);
    if (!texts) continue;
    std::string text = normalize_text(texts->front());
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
      default:
        return std::unexpected(invalid("not a valid DOCX/ZIP"));
    }
  }
  auto xml_bytes = package->read(kMainPart);
  if (!xml_bytes) {
    if (xml_bytes.error().kind == PackageError::Kind::MissingEntry) {
      return std::unexpected(invalid("DOCX missing word/document.xml"));
    }
    return std::unexpected(invalid("failed to read document.xml"));
  }
  if (!orvek::text::is_valid_utf8(*xml_bytes)) return std::unexpected(invalid("failed to read document.xml"));
  auto body = walk(*xml_bytes, true);
  if (!body) return std::unexpected(body.error());
  // The body's pages as the body alone gives them; the other parts after
  // them, numbered on from the body's last page.
  std::vector<Page> pages;
  append_pages(pages, *body, 1);
  append_pages(pages, extra_texts(*package), static_cast<std::uint32_t>(body->size() + 1));
  bool any_text = false;
  for (const auto& p : pages) any_text = any_text || !is_blank(p.text);
  if (!any_text)
    return std::unexpected(DocumentError::make(DocumentErrorKind::NoTextFound, "DOCX contained no extractable text"));
  return pages;
}

}  // namespace orvek::documents::docx
