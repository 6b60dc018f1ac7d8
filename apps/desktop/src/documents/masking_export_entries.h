// The entries of a DOCX package as the in-place export sees them: how each
// is read (by extension or declared content type), which names are unsafe,
// and neutral names for those that hold a value, with the relationships and
// content types that name them rewritten. Internal to the masked export.
//
//   const ContentTypes types = read_content_types(content_types_xml);
//   if (auto kind = text_part_kind(name, types)) ...     // a text part
//   Renames renames = neutral_names(names, holds_value);
//   rels = rewrite_references(rels, *rels_base(name), false, renames);
//
// Tested through tests/documents/masking_export_inplace_test.cpp.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "masking_export_scan.h"

namespace orvek::documents::masking_export::detail {

inline constexpr std::string_view kContentTypesName = "[Content_Types].xml";

// The content types the package declares: by extension and by part name
// (lower-case, without the leading "/").
struct ContentTypes {
  std::map<std::string, std::string, std::less<>> by_extension;
  std::map<std::string, std::string, std::less<>> by_part;
  [[nodiscard]] std::string_view of(std::string_view name) const;
};
[[nodiscard]] ContentTypes read_content_types(std::string_view xml);

// How an entry is read when its content is text: by its extension, else by
// its declared content type; nothing for binary objects and raster images
// (and for [Content_Types].xml itself).
[[nodiscard]] std::optional<PartKind> text_part_kind(std::string_view name, const ContentTypes& types);

// A MIME archive whose parts are quoted-printable or Base64: its text is
// not where a search of its bytes would find it.
[[nodiscard]] bool has_encoded_mime_part(std::string_view text);

// A name that would be written outside the folder it is extracted into.
[[nodiscard]] bool is_unsafe_name(std::string_view name);

// The source part's folder of a relationships part ("word/_rels/document.xml.rels"
// gives "word", "_rels/.rels" the package root), or nothing for another part.
[[nodiscard]] std::optional<std::string_view> rels_base(std::string_view name);

// The texts a value may stand as in an entry name, without the words every
// package names its parts with ("word", "media", "document.xml", ...): as
// it is, percent-decoded, and with "_" and "+" read as blanks.
[[nodiscard]] std::vector<std::string> name_forms(std::string_view path);

using Renames = std::map<std::string, std::string, std::less<>>;

// Neutral names for the entries whose names `holds_value` (a path, a
// folder or an extension): the same folder (or "media" under the top
// folder when a folder holds one), "image" or "part" with the first free
// number, and the extension when it is a plain one. A relationships part
// follows its source part.
[[nodiscard]] Renames neutral_names(const std::vector<std::string>& names,
                                    const std::function<bool(std::string_view)>& holds_value);

// The relationships' internal targets (in a relationships part whose source
// folder is `base`) or the content types' part names (`base` empty,
// `part_names` set) that name a renamed entry, written with its new name.
[[nodiscard]] std::string rewrite_references(std::string_view xml, std::string_view base, bool part_names,
                                             const Renames& renames);

// The part names of [Content_Types].xml, decoded.
[[nodiscard]] std::vector<std::string> part_names(std::string_view content_types_xml);

}  // namespace orvek::documents::masking_export::detail
