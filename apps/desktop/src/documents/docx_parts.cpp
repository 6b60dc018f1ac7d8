// The parts import reads besides the body, and part-name paths. Tested by
// tests/documents/docx_test.cpp.
#include "docx_parts.h"

#include <algorithm>
#include <array>
#include <optional>

#include <orvek/text/text.h>

#include "masking_export_entries.h"
#include "xml_pull.h"

namespace orvek::documents::docx {
namespace {

// The relationship types of the parts import reads, by the last piece of
// the type's address (the same in the transitional and strict namespaces).
std::optional<ExtraPartKind> kind_of(std::string_view type) {
  static constexpr std::array<std::pair<std::string_view, ExtraPartKind>, kExtraPartKinds> kTypes{{
      {"header", ExtraPartKind::Header},
      {"footer", ExtraPartKind::Footer},
      {"footnotes", ExtraPartKind::Footnotes},
      {"endnotes", ExtraPartKind::Endnotes},
      {"comments", ExtraPartKind::Comments},
      {"chart", ExtraPartKind::Chart},
      {"diagramData", ExtraPartKind::Diagram},
      {"numbering", ExtraPartKind::Numbering},
      {"aFChunk", ExtraPartKind::Chunk},
      {"image", ExtraPartKind::Picture},
  }};
  // When the type holds no slash, rfind gives npos and npos + 1 wraps to 0, so the whole string is
  // compared. A type ending in "/relationships/header" leaves "header". The match is exact,
  // including case.
  const std::string_view last = type.substr(type.rfind('/') + 1);
  for (const auto& [word, kind] : kTypes)
    if (word == last) return kind;
  return std::nullopt;
}

// Falls back to the raw text when unescaping fails, so a bad reference in an attribute does not
// lose the relationship.
std::string attribute_text(std::string_view raw) { return xml::unescape(raw).value_or(std::string(raw)); }

bool is_metafile(std::string_view name) {
  const std::string lower = orvek::text::ascii_lower(name);
  return lower.ends_with(".emf") || lower.ends_with(".wmf");
}

}  // namespace

// Walks the relationships once, keeping those whose type, target and resolved name all qualify,
// then orders them by kind.
std::vector<ExtraPart> extra_parts(std::string_view document_rels) {
  std::vector<ExtraPart> found;
  xml::PullReader reader(document_rels);
  while (auto ev = xml::next_element(reader)) {
    if (xml::local_name(ev->name) != "Relationship") continue;
    std::optional<ExtraPartKind> kind;
    std::string target;
    bool external = false;
    // Attributes may come in any order, so all are gathered before the relationship is judged.
    for (const xml::Attribute& a : xml::attributes(ev->attributes)) {
      if (a.name == "Type") kind = kind_of(attribute_text(a.raw_value));
      if (a.name == "Target") target = attribute_text(a.raw_value);
      if (a.name == "TargetMode") external = a.raw_value == "External";
    }
    if (!kind || external || target.empty()) continue;
    // Targets are relative to the main part's folder: "header1.xml" and "/word/header1.xml" both
    // give "word/header1.xml". Decoding comes first, so an encoded slash or dot counts in the path
    // arithmetic.
    std::string name = resolve_path("word", percent_decoded(target));
    if (*kind == ExtraPartKind::Picture && !is_metafile(name)) continue;
    // A part named by two relationships keeps the kind of the first one.
    const bool seen = std::any_of(found.begin(), found.end(), [&](const ExtraPart& p) { return p.name == name; });
    // The name is empty when the target resolves to the root, as ".." does. The main part is
    // excluded because the body is read separately.
    if (!seen && !name.empty() && name != kMainPart) found.push_back({*kind, std::move(name)});
  }
  // The order follows the declaration order of ExtraPartKind, so reordering that enum reorders the
  // result. Stability keeps the relationships' order within a kind.
  std::stable_sort(found.begin(), found.end(), [](const ExtraPart& a, const ExtraPart& b) { return a.kind < b.kind; });
  return found;
}

// A declared type decides alone; the extension is consulted only when the type is empty.
ChunkForm chunk_form(std::string_view name, std::string_view content_type) {
  // Parameters are cut off: "text/html; charset=utf-8" becomes "text/html". Without a semicolon
  // the whole type is kept.
  const std::string type = orvek::text::ascii_lower(content_type.substr(0, content_type.find(';')));
  if (type == "text/html" || type == "application/xhtml+xml") return ChunkForm::Html;
  if (type == "message/rfc822" || type == "multipart/related") return ChunkForm::Mht;
  if (type == "text/plain") return ChunkForm::Plain;
  if (type == "application/vnd.openxmlformats-officedocument.wordprocessingml.document" ||
      type == "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml")
    return ChunkForm::Docx;
  // An unknown declared type ends here, so "application/rtf" on a name ending in ".html" is still
  // Unreadable.
  if (!type.empty()) return ChunkForm::Unreadable;
  const std::string lower = orvek::text::ascii_lower(name);
  for (std::string_view ext : {".htm", ".html", ".xhtml"})
    if (lower.ends_with(ext)) return ChunkForm::Html;
  for (std::string_view ext : {".mht", ".mhtml"})
    if (lower.ends_with(ext)) return ChunkForm::Mht;
  if (lower.ends_with(".txt")) return ChunkForm::Plain;
  if (lower.ends_with(".docx")) return ChunkForm::Docx;
  return ChunkForm::Unreadable;
}

ChunkForm chunk_form(std::string_view name, std::string_view content_type, std::string_view bytes) {
  const ChunkForm form = chunk_form(name, content_type);
  // The bytes can only turn Mht into Unreadable; they change no other form.
  if (form == ChunkForm::Mht && masking_export::detail::has_encoded_mime_part(bytes)) return ChunkForm::Unreadable;
  return form;
}

bool is_embedding_type(std::string_view type) {
  const std::string_view last = type.substr(type.rfind('/') + 1);
  return last == "package" || last == "oleObject";
}

// One pass, so decoded output is not decoded again: "%2541" gives "%41". A malformed or cut-off
// sequence such as "%2" or "%zz" is copied as it stands.
std::string percent_decoded(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      // For "%41" this is 4 * 16 + 1 = 65, the letter A.
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string resolve_path(std::string_view base_dir, std::string_view target) {
  std::string joined = target.starts_with('/')
                           ? std::string(target.substr(1))
                           : (base_dir.empty() ? "" : std::string(base_dir) + "/") + std::string(target);
  // These views point into `joined`, which must stay alive and unchanged until `out` is built.
  std::vector<std::string_view> pieces;
  std::string_view rest = joined;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (!pieces.empty()) pieces.pop_back();
      continue;
    }
    pieces.push_back(piece);
  }
  // Joining the pieces anew leaves no leading, trailing or doubled slash: "word" with
  // "../media//a.emf" gives "media/a.emf".
  std::string out;
  for (std::string_view piece : pieces) {
    if (!out.empty()) out += '/';
    out += piece;
  }
  return out;
}

}  // namespace orvek::documents::docx
