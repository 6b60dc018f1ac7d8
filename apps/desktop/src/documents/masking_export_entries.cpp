// Entry kinds, unsafe names and neutral names of the in-place DOCX.
// Tested through tests/documents/masking_export_inplace_test.cpp.
#include "masking_export_entries.h"

#include <algorithm>
#include <cctype>
#include <set>

#include <orvek/text/text.h>

#include "docx_parts.h"
#include "xml_pull.h"

namespace orvek::documents::masking_export::detail {
namespace {

using docx::percent_decoded;
using docx::resolve_path;

// Looks at the last path piece alone: the slash check stops a dot in a folder name, as in "a.b/c",
// from counting as an extension. The leading dot is dropped and the case kept, so callers lower it
// before comparing. "_rels/.rels" gives "rels".
std::string_view extension_of(std::string_view name) {
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return name.substr(dot + 1);
}

// The result has no trailing slash, and an empty result stands for the package root. Callers that
// rebuild a path therefore add the slash themselves, and only when the folder isn't empty.
std::string_view dir_of(std::string_view name) {
  const size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
}

// `to` written relative to the folder `from_dir`.
std::string relative_path(std::string_view from_dir, std::string_view to) {
  // `dir` shrinks from the front in step with `target`. What remains of `dir` afterwards is the
  // folders that have to be climbed out of.
  std::string_view dir = from_dir;
  std::string_view target = to;
  // Drop the folders both share.
  while (!dir.empty()) {
    const size_t slash = dir.find('/');
    const std::string_view piece = dir.substr(0, slash);
    // The check for a slash after the piece makes it match a whole folder name, so "word" isn't
    // taken as a prefix of "wordart/x.xml". The comparison is case-sensitive.
    if (!target.starts_with(piece) || target.size() <= piece.size() || target[piece.size()] != '/') break;
    target.remove_prefix(piece.size() + 1);
    dir = slash == std::string_view::npos ? std::string_view() : dir.substr(slash + 1);
  }
  std::string out;
  // One "../" for each folder left over, which is the slash count plus one. From "word/charts" to
  // "word/media/image1.png", "word" is shared, "charts" is left, and the result is
  // "../media/image1.png".
  for (size_t up = dir.empty() ? 0 : std::count(dir.begin(), dir.end(), '/') + 1; up > 0; --up) out += "../";
  return out + std::string(target);
}

// The source part's folder of a relationships part ("word/_rels/document.xml.rels"
// gives "word", "_rels/.rels" the package root), or nothing for another part.

// A path with the pieces that every package names its parts with ("word",
// "media", "document.xml", "header2.xml", ...) cut out: an original that is
// such a word never renames the package's own parts.
std::string without_package_words(std::string_view path) {
  // Entries must be lower case and must not end in a digit, because the stem they are compared
  // with has been lowered and stripped of its trailing digits.
  static constexpr std::string_view kWords[] = {"word",
                                                "media",
                                                "_rels",
                                                "docprops",
                                                "customxml",
                                                "theme",
                                                "embeddings",
                                                "glossary",
                                                "drawings",
                                                "charts",
                                                "diagrams",
                                                "document",
                                                "styles",
                                                "settings",
                                                "fonttable",
                                                "websettings",
                                                "numbering",
                                                "footnotes",
                                                "endnotes",
                                                "comments",
                                                "header",
                                                "footer",
                                                "people",
                                                "core",
                                                "app",
                                                "custom",
                                                "item",
                                                "itemprops",
                                                "image",
                                                "fonts",
                                                "font",
                                                "vmldrawing",
                                                "chart",
                                                "drawing",
                                                "data",
                                                "layout",
                                                "colors",
                                                "quickstyle",
                                                "activex",
                                                "oleobject",
                                                "package",
                                                "stylesweffects",
                                                "commentsextended",
                                                "commentsids",
                                                "commentsextensible",
                                                "afchunk",
                                                "chunk"};
  // The slashes are kept even where a piece is cut, so the neighbours of a cut piece don't run
  // together: "word/media/Red.png" becomes "//Red.png".
  std::string out;
  std::string_view rest = path;
  for (;;) {
    const size_t slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    // The stem runs up to the first dot, and digits at its end are dropped so that numbered parts
    // match: "header2.xml" is tested as "header". A match removes the whole piece, extension
    // included. A piece made of digits alone ends with an empty stem, matches nothing and is kept.
    std::string stem = orvek::text::ascii_lower(piece.substr(0, piece.find('.')));
    while (!stem.empty() && stem.back() >= '0' && stem.back() <= '9') stem.pop_back();
    const bool word = std::find(std::begin(kWords), std::end(kWords), stem) != std::end(kWords) || piece.empty();
    if (!word) out += std::string(piece);
    if (slash == std::string_view::npos) return out;
    out += '/';
    rest.remove_prefix(slash + 1);
  }
}

}  // namespace

// An entry for the exact part wins over the default for its extension. Both lookups use lower
// case, matching the keys that read_content_types stores. The result is empty when neither map
// knows the name, and otherwise points into this object, so it must not outlive it.
std::string_view ContentTypes::of(std::string_view name) const {
  if (auto it = by_part.find(orvek::text::ascii_lower(name)); it != by_part.end()) return it->second;
  if (auto it = by_extension.find(orvek::text::ascii_lower(extension_of(name))); it != by_extension.end())
    return it->second;
  return {};
}

// Keys are brought to the form in which `of` looks them up: percent-decoded, lower case and
// without the leading slash. "/word/My%20Part.xml" is stored as "word/my part.xml". If a key
// occurs twice, the later entry replaces the earlier one.
ContentTypes read_content_types(std::string_view xml) {
  ContentTypes types;
  xml::PullReader reader(xml);
  while (auto ev = xml::next_element(reader)) {
    const std::string_view local = xml::local_name(ev->name);
    // Key and type are collected over the whole attribute list first, since attributes may come in
    // either order. An element that lacks one of them is skipped.
    std::string key, type;
    for (const xml::Attribute& a : xml::attributes(ev->attributes)) {
      // A value that can't be unescaped is used as it was written instead of being dropped.
      const std::string value = xml::unescape(a.raw_value).value_or(std::string(a.raw_value));
      if (a.name == "ContentType") type = orvek::text::ascii_lower(value);
      if ((local == "Default" && a.name == "Extension") || (local == "Override" && a.name == "PartName"))
        key = orvek::text::ascii_lower(percent_decoded(value));
    }
    if (key.empty() || type.empty()) continue;
    if (local == "Default") types.by_extension[key] = type;
    if (local == "Override") types.by_part[key.starts_with('/') ? key.substr(1) : key] = type;
  }
  return types;
}

// The extension decides first, and the declared content type is consulted only for extensions not
// listed here. No value means the entry isn't handled as text; the content types entry itself also
// gets none.
std::optional<PartKind> text_part_kind(std::string_view name, const ContentTypes& types) {
  if (name == kContentTypesName) return std::nullopt;
  const std::string ext = orvek::text::ascii_lower(extension_of(name));
  if (ext == "xml" || ext == "rels") return PartKind::Xml;
  if (ext == "svg" || ext == "vml") return PartKind::XmlOrMarkup;
  if (ext == "htm" || ext == "html" || ext == "mht" || ext == "mhtml") return PartKind::Markup;
  if (ext == "txt") return PartKind::Plain;
  std::string_view type = types.of(name);
  // Cuts parameters and the spaces before them, so "text/html ; charset=utf-8" compares as
  // "text/html". The type needs no lowering here because read_content_types has already done it.
  type = type.substr(0, type.find(';'));
  while (type.ends_with(' ')) type.remove_suffix(1);
  if (type == "text/html" || type == "message/rfc822" || type == "multipart/related" ||
      type == "application/x-mimearchive")
    return PartKind::Markup;
  // Has to come before the "text/" test, or "text/xml" would be classed as plain text.
  if (type.ends_with("+xml") || type.ends_with("/xml") || type.find("vmldrawing") != std::string_view::npos)
    return PartKind::XmlOrMarkup;
  if (type.starts_with("text/")) return PartKind::Plain;
  return std::nullopt;
}

bool has_encoded_mime_part(std::string_view text) {
  const std::string lower = orvek::text::ascii_lower(text);
  constexpr std::string_view kHeader = "content-transfer-encoding:";
  // Goes on past headers with other values, so a "7bit" part ahead of a "base64" one doesn't end
  // the search.
  for (size_t at = lower.find(kHeader); at != std::string::npos; at = lower.find(kHeader, at + 1)) {
    size_t v = at + kHeader.size();
    while (v < lower.size() && (lower[v] == ' ' || lower[v] == '\t')) ++v;
    const std::string_view value = std::string_view(lower).substr(v);
    if (value.starts_with("quoted-printable") || value.starts_with("base64")) return true;
  }
  return false;
}

// An empty view and no value mean different things: the first is a relationships part of the
// package root, the second is some other part. Test the optional itself, not the text in it.
std::optional<std::string_view> rels_base(std::string_view name) {
  if (!orvek::text::ascii_lower(name).ends_with(".rels")) return std::nullopt;
  const std::string_view dir = dir_of(name);
  // The slash in "/_rels" demands a whole folder name, so "my_rels/a.rels" is refused. The 6 cut
  // off below is the length of "/_rels".
  if (dir != "_rels" && !dir.ends_with("/_rels")) return std::nullopt;
  return dir == "_rels" ? std::string_view() : dir.substr(0, dir.size() - 6);
}

// Maps old names to new ones; a name missing from the result stays as it is. The first pass
// renames ordinary parts and the second their relationships parts. The order matters, because the
// second pass looks up what the first one chose.
Renames neutral_names(const std::vector<std::string>& names,
                      const std::function<bool(std::string_view)>& holds_original) {
  // Starts with every existing name in lower case, including those about to be replaced, so a
  // fresh name can't equal an existing one even if they differ only in case.
  std::set<std::string, std::less<>> taken;
  for (const std::string& n : names) taken.insert(orvek::text::ascii_lower(n));
  Renames renames;
  auto fresh = [&](std::string_view dir, std::string_view stem, std::string_view ext) {
    for (size_t i = 1;; ++i) {
      std::string name = (dir.empty() ? "" : std::string(dir) + "/") + std::string(stem) + std::to_string(i);
      if (!ext.empty()) name += "." + std::string(ext);
      // The insert both tests and reserves the name. If "word/media/image1.png" is taken, the loop
      // moves on to "word/media/image2.png".
      if (taken.insert(orvek::text::ascii_lower(name)).second) return name;
    }
  };
  for (const std::string& name : names) {
    // Relationships parts wait for the second pass, as their names depend on the part they belong
    // to. The content types entry keeps its fixed name.
    if (rels_base(name) || name == kContentTypesName || !holds_original(name)) continue;
    std::string folder(dir_of(name));
    if (holds_original(folder)) {
      const std::string top = folder.substr(0, folder.find('/'));
      // Keeps the top folder when it is free of originals and there is something below it:
      // "word/Red/a.png" moves to "word/media", while "Red/a.png" moves to "media".
      folder = (top == folder || holds_original(top)) ? "media" : top + "/media";
    }
    std::string ext = orvek::text::ascii_lower(extension_of(name));
    // The extension survives only if it is short, alphanumeric and holds no original. Otherwise
    // the new name has none, since the text after the last dot may itself be part of an original.
    const bool plain_ext =
        !ext.empty() && ext.size() <= 8 && !holds_original(ext) &&
        std::all_of(ext.begin(), ext.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
    if (!plain_ext) ext.clear();
    const bool media = folder == "media" || folder.ends_with("/media");
    renames[name] = fresh(folder, media ? "image" : "part", ext);
  }
  // Relationships parts of renamed parts, and those whose own names hold one.
  for (const std::string& name : names) {
    auto base = rels_base(name);
    if (!base) continue;
    const std::string_view file = std::string_view(name).substr(dir_of(name).size() + (dir_of(name).empty() ? 0 : 1));
    // The 5 is the length of ".rels". For "word/_rels/red.xml.rels" the base is "word" and the
    // file part leaves "red.xml", so the lookup is for the part that this entry describes.
    const std::string source = resolve_path(*base, file.substr(0, file.size() - 5));
    if (auto it = renames.find(source); it != renames.end()) {
      const std::string_view new_dir = dir_of(it->second);
      const std::string_view new_file = std::string_view(it->second).substr(new_dir.size() + (new_dir.empty() ? 0 : 1));
      // A package finds a part's relationships by position and name, so this entry must follow its
      // part: when "word/red.xml" becomes "word/part1.xml", it becomes
      // "word/_rels/part1.xml.rels".
      renames[name] = (new_dir.empty() ? "" : std::string(new_dir) + "/") + "_rels/" + std::string(new_file) + ".rels";
      // Reserves the derived name too, so that a later call to `fresh` in this loop can't hand it
      // out again.
      taken.insert(orvek::text::ascii_lower(renames[name]));
    } else if (holds_original(name)) {
      renames[name] = fresh(dir_of(name), "part", "rels");
    }
  }
  return renames;
}

// With `part_names` set it rewrites the PartName of Override elements, otherwise the Target of
// Relationship elements. `base` is the folder that relative targets start from. Replacements are
// collected while reading and applied afterwards, so text outside the changed values is copied
// through byte for byte.
std::string rewrite_references(std::string_view xml, std::string_view base, bool part_names, const Renames& renames) {
  if (renames.empty()) return std::string(xml);
  struct Splice {
    size_t at, length;
    std::string value;
  };
  std::vector<Splice> splices;
  xml::PullReader reader(xml);
  while (auto ev = xml::next_element(reader)) {
    const std::string_view local = xml::local_name(ev->name);
    if (local != (part_names ? "Override" : "Relationship")) continue;
    const auto attrs = xml::attributes(ev->attributes);
    bool external = false;
    // Needs its own pass over the attributes, because TargetMode may stand after Target. External
    // targets point outside the package, so a part's rename doesn't concern them.
    for (const xml::Attribute& a : attrs) external = external || (a.name == "TargetMode" && a.raw_value == "External");
    if (external) continue;
    for (const xml::Attribute& a : attrs) {
      if (a.name != (part_names ? "PartName" : "Target")) continue;
      const std::string value = xml::unescape(a.raw_value).value_or(std::string(a.raw_value));
      auto it = renames.find(resolve_path(base, percent_decoded(value)));
      if (it == renames.end()) continue;
      // Keeps the style of the reference. With base "word" and a part renamed to
      // "word/media/image1.png", "/word/media/red.png" becomes "/word/media/image1.png" and
      // "media/red.png" becomes "media/image1.png".
      const std::string target = value.starts_with('/') ? "/" + it->second : relative_path(base, it->second);
      // The offset is a pointer difference, which holds because `raw_value` is a view into `xml`
      // itself. The length is that of the raw, still escaped value, not of the decoded one.
      splices.push_back(
          {static_cast<size_t>(a.raw_value.data() - xml.data()), a.raw_value.size(), xml::escape(target, true)});
    }
  }
  std::string out;
  size_t last = 0;
  // Relies on the splices being in ascending order without overlap, which follows from collecting
  // them in reading order.
  for (const Splice& s : splices) {
    out.append(xml.substr(last, s.at - last));
    out += s.value;
    last = s.at + s.length;
  }
  out.append(xml.substr(last));
  return out;
}

// Flags names that are absolute, start with a drive letter, or have ".." as a whole piece. Both
// slash kinds separate pieces, so "a\..\b" is flagged while "a/..b" is not. An empty name is not
// flagged.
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
// Gives the spellings under which an original may appear in a path. "word/media/old%20red_car.png"
// yields "//old%20red_car.png", "//old red_car.png" and "//old red car.png". Package words are cut
// first, so none of the forms contains them.
std::vector<std::string> name_forms(std::string_view path) {
  const std::string name = without_package_words(path);
  std::string decoded = percent_decoded(name);
  std::string spaced = decoded;
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return {name, std::move(decoded), std::move(spaced)};
}

// Returns the values as declared, with XML escapes resolved but the leading slash, case and
// percent-encoding kept, unlike the keys of read_content_types. The element name isn't checked.
std::vector<std::string> part_names(std::string_view xml) {
  std::vector<std::string> names;
  xml::PullReader reader(xml);
  while (auto ev = xml::next_element(reader)) {
    for (const xml::Attribute& a : xml::attributes(ev->attributes))
      if (a.name == "PartName") names.push_back(xml::unescape(a.raw_value).value_or(std::string(a.raw_value)));
  }
  return names;
}

}  // namespace orvek::documents::masking_export::detail
