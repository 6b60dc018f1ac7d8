// The masked DOCX: a copy of a DOCX source with every original replaced, or
// a minimal new package of plain paragraphs.
// Tested by tests/documents/masking_export_docx_test.cpp.
#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <span>

#include <fmt/format.h>
#include <orvek/text/text.h>
#include <spdlog/spdlog.h>

#include "documents/docx.h"
#include "documents/masking_export_zip.h"
#include "documents/metadata.h"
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

// "%XX" sequences decoded (a part name or a relationship's target).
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
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string_view extension_of(std::string_view name) {
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return name.substr(dot + 1);
}

// The content types the package declares: by extension and by part name
// (lower-case, without the leading "/").
struct ContentTypes {
  std::map<std::string, std::string, std::less<>> by_extension;
  std::map<std::string, std::string, std::less<>> by_part;
  [[nodiscard]] std::string_view of(std::string_view name) const {
    if (auto it = by_part.find(orvek::text::ascii_lower(name)); it != by_part.end()) return it->second;
    if (auto it = by_extension.find(orvek::text::ascii_lower(extension_of(name))); it != by_extension.end())
      return it->second;
    return {};
  }
};

ContentTypes read_content_types(std::string_view xml) {
  ContentTypes types;
  xml::PullReader reader(xml);
  while (auto ev = xml::next_element(reader)) {
    const std::string_view local = xml::local_name(ev->name);
    std::string key, type;
    for (const xml::Attribute& a : xml::attributes(ev->attributes)) {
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

// How an entry is read when its content is text: by its extension, else by
// its declared content type; nothing for binary objects and raster images.
std::optional<PartKind> text_part_kind(std::string_view name, const ContentTypes& types) {
  if (name == kContentTypesName) return std::nullopt;
  const std::string ext = orvek::text::ascii_lower(extension_of(name));
  if (ext == "xml" || ext == "rels") return PartKind::Xml;
  if (ext == "svg" || ext == "vml") return PartKind::XmlOrMarkup;
  if (ext == "htm" || ext == "html" || ext == "mht" || ext == "mhtml") return PartKind::Markup;
  if (ext == "txt") return PartKind::Plain;
  std::string_view type = types.of(name);
  type = type.substr(0, type.find(';'));
  while (type.ends_with(' ')) type.remove_suffix(1);
  if (type == "text/html" || type == "message/rfc822" || type == "multipart/related" ||
      type == "application/x-mimearchive")
    return PartKind::Markup;
  if (type.ends_with("+xml") || type.ends_with("/xml") || type.find("vmldrawing") != std::string_view::npos)
    return PartKind::XmlOrMarkup;
  if (type.starts_with("text/")) return PartKind::Plain;
  return std::nullopt;
}

// A MIME archive whose parts are quoted-printable or Base64: its text is
// not where a search of its bytes would find it.
bool has_encoded_mime_part(std::string_view text) {
  const std::string lower = orvek::text::ascii_lower(text);
  constexpr std::string_view kHeader = "content-transfer-encoding:";
  for (size_t at = lower.find(kHeader); at != std::string::npos; at = lower.find(kHeader, at + 1)) {
    size_t v = at + kHeader.size();
    while (v < lower.size() && (lower[v] == ' ' || lower[v] == '\t')) ++v;
    const std::string_view value = std::string_view(lower).substr(v);
    if (value.starts_with("quoted-printable") || value.starts_with("base64")) return true;
  }
  return false;
}

// ---- entry names ----------------------------------------------------------

std::string_view dir_of(std::string_view name) {
  const size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
}

// A path inside the package with "." and ".." pieces resolved.
std::string resolve_path(std::string_view base_dir, std::string_view target) {
  std::string joined = target.starts_with('/')
                           ? std::string(target.substr(1))
                           : (base_dir.empty() ? "" : std::string(base_dir) + "/") + std::string(target);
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
  std::string out;
  for (std::string_view piece : pieces) {
    if (!out.empty()) out += '/';
    out += piece;
  }
  return out;
}

// `to` written relative to the folder `from_dir`.
std::string relative_path(std::string_view from_dir, std::string_view to) {
  std::string_view dir = from_dir;
  std::string_view target = to;
  // Drop the folders both share.
  while (!dir.empty()) {
    const size_t slash = dir.find('/');
    const std::string_view piece = dir.substr(0, slash);
    if (!target.starts_with(piece) || target.size() <= piece.size() || target[piece.size()] != '/') break;
    target.remove_prefix(piece.size() + 1);
    dir = slash == std::string_view::npos ? std::string_view() : dir.substr(slash + 1);
  }
  std::string out;
  for (size_t up = dir.empty() ? 0 : std::count(dir.begin(), dir.end(), '/') + 1; up > 0; --up) out += "../";
  return out + std::string(target);
}

// The source part's folder of a relationships part ("word/_rels/document.xml.rels"
// gives "word", "_rels/.rels" the package root), or nothing for another part.
std::optional<std::string_view> rels_base(std::string_view name) {
  if (!orvek::text::ascii_lower(name).ends_with(".rels")) return std::nullopt;
  const std::string_view dir = dir_of(name);
  if (dir != "_rels" && !dir.ends_with("/_rels")) return std::nullopt;
  return dir == "_rels" ? std::string_view() : dir.substr(0, dir.size() - 6);
}

using Renames = std::map<std::string, std::string, std::less<>>;

// A path with the pieces that every package names its parts with ("word",
// "media", "document.xml", "header2.xml", ...) cut out: an original that is
// such a word never renames the package's own parts.
std::string without_package_words(std::string_view path) {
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
  std::string out;
  std::string_view rest = path;
  for (;;) {
    const size_t slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    std::string stem = orvek::text::ascii_lower(piece.substr(0, piece.find('.')));
    while (!stem.empty() && stem.back() >= '0' && stem.back() <= '9') stem.pop_back();
    const bool word = std::find(std::begin(kWords), std::end(kWords), stem) != std::end(kWords) || piece.empty();
    if (!word) out += std::string(piece);
    if (slash == std::string_view::npos) return out;
    out += '/';
    rest.remove_prefix(slash + 1);
  }
}

// True when a part name holds an original: as it is, percent-decoded, and
// with "_" and "+" read as blanks; the package's own words do not count.
bool name_holds_original(const PartRedactor& redactor, std::string_view path) {
  const std::string name = without_package_words(path);
  std::string spaced = percent_decoded(name);
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  for (const std::string& form : {std::string(name), percent_decoded(name), spaced})
    if (redactor.leaks_in_text(normalize_text(form))) return true;
  return false;
}

// True when a part name of [Content_Types].xml holds an original.
bool part_names_hold_original(const PartRedactor& redactor, std::string_view xml) {
  xml::PullReader reader(xml);
  while (auto ev = xml::next_element(reader)) {
    for (const xml::Attribute& a : xml::attributes(ev->attributes)) {
      if (a.name != "PartName") continue;
      if (name_holds_original(redactor, xml::unescape(a.raw_value).value_or(std::string(a.raw_value)))) return true;
    }
  }
  return false;
}

// Neutral names for the entries whose names hold an original: the same
// folder (or "media" under the top folder when a folder holds one), "image"
// or "part" with the first free number, and the extension when it is a
// plain one. A relationships part follows its source part.
Renames neutral_names(const std::vector<std::string>& names, const PartRedactor& redactor) {
  auto holds_original = [&](std::string_view path) { return name_holds_original(redactor, path); };
  std::set<std::string, std::less<>> taken;
  for (const std::string& n : names) taken.insert(orvek::text::ascii_lower(n));
  Renames renames;
  auto fresh = [&](std::string_view dir, std::string_view stem, std::string_view ext) {
    for (size_t i = 1;; ++i) {
      std::string name = (dir.empty() ? "" : std::string(dir) + "/") + std::string(stem) + std::to_string(i);
      if (!ext.empty()) name += "." + std::string(ext);
      if (taken.insert(orvek::text::ascii_lower(name)).second) return name;
    }
  };
  for (const std::string& name : names) {
    if (rels_base(name) || name == kContentTypesName || !holds_original(name)) continue;
    std::string folder(dir_of(name));
    if (holds_original(folder)) {
      const std::string top = folder.substr(0, folder.find('/'));
      folder = (top == folder || holds_original(top)) ? "media" : top + "/media";
    }
    std::string ext = orvek::text::ascii_lower(extension_of(name));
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
    const std::string source = resolve_path(*base, file.substr(0, file.size() - 5));
    if (auto it = renames.find(source); it != renames.end()) {
      const std::string_view new_dir = dir_of(it->second);
      const std::string_view new_file = std::string_view(it->second).substr(new_dir.size() + (new_dir.empty() ? 0 : 1));
      renames[name] = (new_dir.empty() ? "" : std::string(new_dir) + "/") + "_rels/" + std::string(new_file) + ".rels";
      taken.insert(orvek::text::ascii_lower(renames[name]));
    } else if (holds_original(name)) {
      renames[name] = fresh(dir_of(name), "part", "rels");
    }
  }
  return renames;
}

// The relationships' internal targets (in a relationships part whose source
// folder is `base`) or the content types' part names (`base` empty,
// `part_names` set) that name a renamed entry, written with its new name.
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
    for (const xml::Attribute& a : attrs) external = external || (a.name == "TargetMode" && a.raw_value == "External");
    if (external) continue;
    for (const xml::Attribute& a : attrs) {
      if (a.name != (part_names ? "PartName" : "Target")) continue;
      const std::string value = xml::unescape(a.raw_value).value_or(std::string(a.raw_value));
      auto it = renames.find(resolve_path(base, percent_decoded(value)));
      if (it == renames.end()) continue;
      const std::string target = value.starts_with('/') ? "/" + it->second : relative_path(base, it->second);
      splices.push_back(
          {static_cast<size_t>(a.raw_value.data() - xml.data()), a.raw_value.size(), xml::escape(target, true)});
    }
  }
  std::string out;
  size_t last = 0;
  for (const Splice& s : splices) {
    out.append(xml.substr(last, s.at - last));
    out += s.value;
    last = s.at + s.length;
  }
  out.append(xml.substr(last));
  return out;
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

  const PartRedactor redactor(pairs);
  const auto& entries = package->entries();
  ContentTypes types;
  std::vector<std::string> names;
  for (const docx::PackageEntry& entry : entries) {
    if (is_unsafe_name(entry.name)) continue;
    names.push_back(entry.name);
    if (entry.name != kContentTypesName) continue;
    auto declared_types = package->read(kContentTypesName);
    if (!declared_types) return std::unexpected(package_error_text(declared_types.error(), entry.name));
    types = read_content_types(*declared_types);
  }
  const Renames renames = neutral_names(names, redactor);

  auto zip = ZipWriter::create(std::time(nullptr));
  if (!zip) return std::unexpected(zip.error());
  RuleBatch scan(rules);
  uint64_t read = 0;
  size_t left_out = 0;
  std::string written_names;
  for (size_t index = 0; index < entries.size(); ++index) {
    const std::string& name = entries[index].name;
    if (is_unsafe_name(name)) {
      ++left_out;
      continue;
    }
    const auto renamed = renames.find(name);
    const std::string& out_name = renamed == renames.end() ? name : renamed->second;
    written_names += out_name + "\n";
    const std::optional<PartKind> kind = text_part_kind(name, types);
    if (!kind && name != kContentTypesName) {
      // Copied in pieces as it is read: at most one piece in memory.
      std::string failure;
      if (auto begun = zip->begin(out_name, entries[index].size); !begun) return std::unexpected(begun.error());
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
      return std::unexpected("text part is not UTF-8: " + out_name);
    if (name == kContentTypesName) {
      // Only its part names are rewritten: an original left in one (a part
      // that is not in the package) makes the copy fail.
      std::string rewritten = rewrite_references(*content, "", true, renames);
      if (part_names_hold_original(redactor, rewritten)) return std::unexpected("an original remains in " + name);
      if (auto added = zip->add(name, rewritten); !added) return std::unexpected(added.error());
      continue;
    }
    if (*kind == PartKind::Markup && has_encoded_mime_part(*content))
      return std::unexpected("encoded MIME part in " + out_name);
    if (name == "docProps/core.xml") *content = empty_core_properties(std::move(*content));
    if (name == "docProps/app.xml") *content = empty_app_properties(std::move(*content));
    if (name == "docProps/custom.xml") *content = neutral_custom_properties(std::move(*content));
    auto redacted = redactor.redact(*content, *kind);
    if (!redacted) return std::unexpected(redacted.error() + " in " + out_name);
    if (auto base = rels_base(name)) *redacted = rewrite_references(*redacted, *base, false, renames);
    auto leaked = redactor.leaks(*redacted, *kind);
    if (!leaked) return std::unexpected(leaked.error() + " in " + out_name);
    if (*leaked) return std::unexpected("an original remains in " + out_name);
    // The same part as import reads a document's body: what it would find
    // must be gone too.
    if (*kind == PartKind::Xml) {
      if (auto pages = docx::parse_document_xml(*redacted)) {
        for (const Page& page : *pages)
          if (redactor.leaks_in_text(page.text))
            return std::unexpected("an original remains in " + out_name + " as import reads it");
      }
    }
    if (name != kMainPart && rules) {
      auto text = redactor.rule_text(*redacted, *kind);
      if (!text) return std::unexpected(text.error() + " in " + out_name);
      if (auto added = scan.add(std::move(*text)); !added) return std::unexpected(added.error());
    }
    content->clear();
    if (auto added = zip->add(out_name, *redacted); !added) return std::unexpected(added.error());
  }
  // The names themselves: one the mapping does not cover (a number only in
  // a file name) is a finding like any text.
  if (auto added = scan.add(std::move(written_names)); !added) return std::unexpected(added.error());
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
