// The masked DOCX: a copy of a DOCX source with every original replaced, or
// a minimal new package of plain paragraphs.
// Tested by tests/documents/masking_export_docx_test.cpp.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <span>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <fmt/format.h>
#include <orvek/text/text.h>
#include <spdlog/spdlog.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "documents/docx.h"
#include "documents/masking_export_zip.h"
#include "documents/metadata.h"
#include "docx_package.h"
#include "docx_parts.h"
#include "masking_export_entries.h"
#include "masking_export_internal.h"
#include "masking_export_text.h"
#include "metafile_text.h"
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

bool has_docx_extension(const std::filesystem::path& p) {
  return orvek::text::ascii_lower(p.extension().string()) == ".docx";
}

std::shared_ptr<spdlog::logger> export_logger() {
  auto logger = spdlog::get(std::string(kLogTarget));
  return logger ? logger : spdlog::default_logger();
}

// The elements of namespace `uri` and the given local names with their
// content set to `value` (attributes stay, an empty tag stays as it is);
// a part that is not well-formed is left as it is (the copy then finds it
// unreadable).
struct Property {
  std::string_view uri;
  std::string_view local;
};
std::string set_element_texts(std::string xml, std::span<const Property> properties, std::string_view value) {
  auto edited = edit_elements(xml, [&](const ElementView& e) -> std::optional<ElementAction> {
    for (const Property& p : properties)
      if (e.local() == p.local && e.uri() == p.uri) return ElementAction{false, value};
    return std::nullopt;
  });
  if (edited && *edited) return std::move(**edited);
  return xml;
}

InplaceFailure failed(RebuildCause cause, std::string message, std::optional<std::string> part = std::nullopt) {
  return {cause, std::move(message), std::move(part)};
}

InplaceFailure package_failure(const docx::PackageError& e, const std::string& name = {}) {
  using Kind = docx::PackageError::Kind;
  switch (e.kind) {
    case Kind::Open:
      return failed(RebuildCause::Other, e.system.message());
    case Kind::NotZip:
      return failed(RebuildCause::Other, "not a valid DOCX/ZIP");
    case Kind::TooManyEntries:
      return failed(RebuildCause::TooLarge, "DOCX has too many ZIP entries");
    case Kind::CorruptEntry:
      return failed(RebuildCause::Other, "corrupt DOCX ZIP entry");
    case Kind::EntryTooLarge:
      return failed(RebuildCause::TooLarge, "DOCX ZIP entry exceeds size limit");
    case Kind::DuplicateEntry: {
      InplaceFailure f = failed(RebuildCause::Other, docx::duplicate_entry_text(e.name), e.name);
      f.duplicate = true;
      return f;
    }
    case Kind::MissingEntry:
    case Kind::ReadFailed:
      break;
  }
  return failed(RebuildCause::UnreadablePart, "failed reading " + name, name);
}

InplaceFailure writer_failure(std::string message) { return failed(RebuildCause::Other, std::move(message)); }

constexpr const char* kTooLarge = "DOCX entries exceed 512 MiB uncompressed";

// Whether the first character of `line` with a strong direction is right to left.
bool starts_right_to_left(std::string_view line) {
  const auto* s = reinterpret_cast<const uint8_t*>(line.data());
  const auto n = static_cast<int32_t>(line.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) continue;
    switch (u_charDirection(c)) {
      case U_LEFT_TO_RIGHT:
        return false;
      case U_RIGHT_TO_LEFT:
      case U_RIGHT_TO_LEFT_ARABIC:
        return true;
      default:
        break;
    }
  }
  return false;
}

// What the in-place copy knows of the package before it writes any entry.
struct PackagePlan {
  std::vector<std::string> names;  // the entries it writes, in archive order
  ContentTypes types;
  std::set<std::string, std::less<>> imported;  // the parts import reads
  Renames renames;
  // What the copy leaves out, each with its reason word, and the
  // relationships that named it (by relationships part, and by the part
  // whose elements refer to them by id).
  std::map<std::string, std::string, std::less<>> dropped;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> removed_ids;
  std::set<std::string, std::less<>> nested;  // DOCX altChunks, masked as documents of their own
};

// The reason words of the answer's "dropped" list.
constexpr std::string_view kEmbeddedObject = "embedded_object";
constexpr std::string_view kThumbnail = "thumbnail";
constexpr std::string_view kUnreadableChunk = "unreadable_chunk";
constexpr std::string_view kMailMergeData = "mail_merge_data";
constexpr std::string_view kPictureText = "picture_text";

// A relationship as the plan reads it.
struct Relationship {
  std::string id, type, target;  // type: the last piece of its address; target resolved, internal only
};
std::vector<Relationship> relationships(std::string_view rels, std::string_view base) {
  std::vector<Relationship> out;
  xml::PullReader reader(rels);
  while (auto ev = xml::next_element(reader)) {
    if (xml::local_name(ev->name) != "Relationship") continue;
    Relationship r;
    bool external = false;
    for (const xml::Attribute& a : xml::attributes(ev->attributes)) {
      const std::string value = xml::unescape(a.raw_value).value_or(std::string(a.raw_value));
      if (a.name == "Id") r.id = value;
      if (a.name == "Type") r.type = value.substr(value.rfind('/') + 1);
      if (a.name == "Target") r.target = value;
      if (a.name == "TargetMode") external = value == "External";
    }
    r.target = external ? std::string() : docx::resolve_path(base, docx::percent_decoded(r.target));
    out.push_back(std::move(r));
  }
  return out;
}

// The part a relationships part belongs to ("word/_rels/document.xml.rels"
// gives "word/document.xml").
std::string rels_source(std::string_view rels_name, std::string_view base) {
  std::string_view file = rels_name.substr(rels_name.rfind('/') + 1);
  file.remove_suffix(5);  // ".rels"
  return base.empty() ? std::string(file) : std::string(base) + "/" + std::string(file);
}

bool is_metafile_name(std::string_view name) {
  const std::string lower = orvek::text::ascii_lower(name);
  return lower.ends_with(".emf") || lower.ends_with(".wmf");
}

// Which names (and their folders and extensions) the rules find a value in.
std::expected<std::set<std::string, std::less<>>, InplaceFailure> names_with_findings(
    const std::vector<std::string>& names, const RuleScan& rules) {
  std::set<std::string, std::less<>> flagged;
  if (!rules) return flagged;
  std::set<std::string, std::less<>> candidates;
  for (const std::string& name : names) {
    if (rels_base(name) || name == kContentTypesName) continue;
    candidates.insert(name);
    const std::string folder = name.substr(0, name.rfind('/') == std::string::npos ? 0 : name.rfind('/'));
    candidates.insert(folder);
    candidates.insert(folder.substr(0, folder.find('/')));
    if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > name.rfind('/') + 1)
      candidates.insert(orvek::text::ascii_lower(name.substr(dot + 1)));
  }
  std::vector<std::string> texts;
  std::vector<const std::string*> owner;
  for (const std::string& c : candidates) {
    for (std::string& form : name_forms(c)) {
      texts.push_back(std::move(form));
      owner.push_back(&c);
    }
  }
  auto found = rules(texts);
  if (!found) return std::unexpected(failed(RebuildCause::Other, found.error()));
  for (const RuleFinding& f : *found)
    if (f.text < owner.size()) flagged.insert(*owner[f.text]);
  return flagged;
}

std::expected<PackagePlan, InplaceFailure> plan_copy(const docx::Package& package, const PartRedactor& redactor,
                                                     const RuleScan& rules, int depth) {
  PackagePlan plan;
  for (const docx::PackageEntry& entry : package.entries()) {
    if (is_unsafe_name(entry.name)) continue;
    plan.names.push_back(entry.name);
    if (entry.name == kContentTypesName) {
      auto declared = package.read(kContentTypesName);
      if (!declared) return std::unexpected(package_failure(declared.error(), entry.name));
      plan.types = read_content_types(*declared);
    }
    if (entry.name == docx::kMainRels) {
      auto rels = package.read(docx::kMainRels);
      if (!rels) return std::unexpected(package_failure(rels.error(), entry.name));
      for (const docx::ExtraPart& part : docx::extra_parts(*rels)) plan.imported.insert(part.name);
    }
  }
  plan.imported.insert(std::string(docx::kMainPart));
  // What no reader of the copy may find: the page-1 preview, embedded
  // objects whose content import does not read, mail-merge data, and
  // altChunks in a form import does not read. Their relationships go too.
  std::set<std::string, std::less<>> present(plan.names.begin(), plan.names.end());
  std::vector<std::pair<std::string, std::vector<Relationship>>> all_rels;
  for (const std::string& name : plan.names) {
    const auto base = rels_base(name);
    if (!base) continue;
    auto rels = package.read(name);
    if (!rels) return std::unexpected(package_failure(rels.error(), name));
    all_rels.emplace_back(name, relationships(*rels, *base));
    for (const Relationship& r : all_rels.back().second) {
      if (r.type == "thumbnail" && !r.target.empty()) {
        plan.dropped.emplace(r.target, kThumbnail);
      } else if (docx::is_embedding_type(r.type) && !r.target.empty()) {
        plan.dropped.emplace(r.target, kEmbeddedObject);
      } else if (r.type == "recipientData" || r.type == "mailMergeSource" || r.type == "mailMergeHeaderSource" ||
                 r.type == "attachedTemplate") {
        if (!r.target.empty()) plan.dropped.emplace(r.target, kMailMergeData);
        plan.removed_ids[name].insert(r.id);
      } else if (r.type == "aFChunk" && present.contains(r.target)) {
        auto bytes = package.read(r.target);
        if (!bytes) return std::unexpected(package_failure(bytes.error(), r.target));
        const docx::ChunkForm form = docx::chunk_form(r.target, plan.types.of(r.target), *bytes);
        if (form == docx::ChunkForm::Docx && depth < docx::kMaxNestedDocuments)
          plan.nested.insert(r.target);
        else if (form == docx::ChunkForm::Docx || form == docx::ChunkForm::Unreadable)
          plan.dropped.emplace(r.target, kUnreadableChunk);
      }
    }
  }
  for (const std::string& name : plan.names) {
    if (name.starts_with("word/embeddings/") && !name.ends_with('/')) plan.dropped.emplace(name, kEmbeddedObject);
    if (orvek::text::ascii_lower(name).starts_with("docprops/thumbnail.")) plan.dropped.emplace(name, kThumbnail);
  }
  // A relationship cannot make the copy leave out the package's own parts:
  // the main part, the content types, a relationships part (which goes only
  // with the part it belongs to), or an entry that is not there.
  for (auto it = plan.dropped.begin(); it != plan.dropped.end();) {
    const bool keep = present.contains(it->first) && it->first != docx::kMainPart && it->first != kContentTypesName &&
                      !rels_base(it->first);
    it = keep ? std::next(it) : plan.dropped.erase(it);
  }
  for (const auto& [rels_name, rels] : all_rels) {
    const std::string source = rels_source(rels_name, *rels_base(rels_name));
    if (plan.dropped.contains(source)) plan.dropped.emplace(rels_name, plan.dropped.find(source)->second);
    auto& ids = plan.removed_ids[rels_name];
    for (const Relationship& r : rels)
      if (!r.target.empty() && plan.dropped.contains(r.target)) ids.insert(r.id);
    if (!ids.empty()) plan.removed_ids[source].insert(ids.begin(), ids.end());
  }

  auto flagged = names_with_findings(plan.names, rules);
  if (!flagged) return std::unexpected(flagged.error());
  plan.renames = neutral_names(plan.names, [&](std::string_view path) {
    if (flagged->contains(path)) return true;
    for (const std::string& form : name_forms(path))
      if (redactor.leaks_in_text(normalize_text(form))) return true;
    return false;
  });
  return plan;
}

// Counts what the copy reads, against the bound of all entries together.
struct ReadBudget {
  uint64_t read = 0;
  uint64_t limit = 0;
  [[nodiscard]] bool take(uint64_t bytes) { return (read += bytes) <= limit; }
};

// An entry that is not text, copied in pieces as it is read: at most one
// piece in memory.
std::expected<void, InplaceFailure> copy_entry(const docx::Package& package, size_t index, const std::string& out_name,
                                               ReadBudget& budget, ZipWriter& zip) {
  const auto& entry = package.entries()[index];
  if (auto begun = zip.begin(out_name, entry.size); !begun) return std::unexpected(writer_failure(begun.error()));
  std::optional<InplaceFailure> failure;
  auto copied = package.stream_at(index, [&](std::string_view piece) {
    if (!budget.take(piece.size())) {
      failure = failed(RebuildCause::TooLarge, kTooLarge);
      return false;
    }
    auto wrote = zip.write(piece);
    if (!wrote) failure = writer_failure(wrote.error());
    return wrote.has_value();
  });
  if (failure) return std::unexpected(*failure);
  if (!copied) return std::unexpected(package_failure(copied.error(), entry.name));
  if (auto ended = zip.end(); !ended) return std::unexpected(writer_failure(ended.error()));
  return {};
}

// The part without the elements that name what the copy leaves out: the
// relationships it removes, the elements that refer to them by id, the
// template and mail-merge settings, and the content types of dropped parts.
std::expected<std::string, InplaceFailure> without_dropped(std::string content, const std::string& name,
                                                           const PackagePlan& plan) {
  static const std::set<std::string, std::less<>> kNone;
  const auto found = plan.removed_ids.find(name);
  const auto& ids = found == plan.removed_ids.end() ? kNone : found->second;
  const bool types = name == kContentTypesName && !plan.dropped.empty();
  const bool settings =
      content.find("attachedTemplate") != std::string::npos || content.find("mailMerge") != std::string::npos;
  if (ids.empty() && !types && !settings) return content;
  const bool rels = rels_base(name).has_value();
  auto value = [](const xml::Attribute& a) { return xml::unescape(a.raw_value).value_or(std::string(a.raw_value)); };
  auto edited = edit_elements(content, [&](const ElementView& e) -> std::optional<ElementAction> {
    const ElementAction remove{true, {}};
    if (types) {
      if (e.local() != "Override") return std::nullopt;
      for (const xml::Attribute& a : e.attributes())
        if (a.name == "PartName" && plan.dropped.contains(docx::resolve_path("", docx::percent_decoded(value(a)))))
          return remove;
      return std::nullopt;
    }
    if (rels) {
      if (e.local() != "Relationship") return std::nullopt;
      for (const xml::Attribute& a : e.attributes())
        if (a.name == "Id" && ids.contains(value(a))) return remove;
      return std::nullopt;
    }
    if ((e.local() == "attachedTemplate" || e.local() == "mailMerge") && is_wordprocessing_namespace(e.uri()))
      return remove;
    for (const xml::Attribute& a : e.attributes()) {
      if (xml::prefix_of(a.name).empty() || !ids.contains(value(a))) continue;
      const std::string_view uri = e.uri_of(a.name);
      if (uri == kRelationshipsNamespace || uri == kRelationshipsStrict) return remove;
    }
    return std::nullopt;
  });
  if (!edited) return std::unexpected(failed(RebuildCause::UnreadablePart, edited.error() + " in " + name, name));
  if (*edited) return std::move(**edited);
  return content;
}

// Below this size a part's reading leaves little free memory behind.
constexpr size_t kLargePart = 1u << 20;

// The allocator's free pages handed back between the steps of a large
// part: each step frees tens of bytes per value that the next, which
// allocates in other sizes, would leave lying beside its own.
void hand_back_free_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

// A text entry with its values replaced, read back as the export's checks
// read it: no original may remain in its text, nor in what import would
// read of it as a document's body.
std::expected<std::string, InplaceFailure> redact_entry(std::string content, const std::string& name,
                                                        const std::string& out_name, PartKind kind,
                                                        const PackagePlan& plan, const PartRedactor& redactor,
                                                        const RuleScan& rules) {
  auto at = [&](InplaceFailure f) {
    f.message += " in " + out_name;
    f.part = out_name;
    return f;
  };
  if (kind == PartKind::Markup && has_encoded_mime_part(content))
    return std::unexpected(failed(RebuildCause::UnreadablePart, "encoded MIME part in " + out_name, out_name));
  if (kind == PartKind::Xml) {
    auto kept = without_dropped(std::move(content), name, plan);
    if (!kept) return std::unexpected(kept.error());
    content = std::move(*kept);
  }
  if (name == "docProps/core.xml") content = empty_core_properties(std::move(content));
  if (name == "docProps/app.xml") content = empty_app_properties(std::move(content));
  if (name == "docProps/custom.xml") content = neutral_custom_properties(std::move(content));
  if (kind == PartKind::Xml) {
    auto revised = neutral_revisions(content);
    if (!revised) return std::unexpected(at(failed(RebuildCause::UnreadablePart, revised.error())));
    if (*revised) content = std::move(**revised);
  }
  const PartScope scope{plan.imported.contains(name), rules ? &rules : nullptr};
  const bool large = content.size() >= kLargePart;
  auto redacted = redactor.redact(content, kind, scope);
  if (!redacted) return std::unexpected(at(redacted.error()));
  std::string().swap(content);
  if (large) hand_back_free_memory();
  if (auto base = rels_base(name)) *redacted = rewrite_references(*redacted, *base, false, plan.renames);
  auto leaked = redactor.leaks(*redacted, kind);
  if (!leaked) return std::unexpected(at(leaked.error()));
  const std::string remains = "an original remains in " + out_name;
  if (*leaked) return std::unexpected(failed(RebuildCause::VisibleTextUnmapped, remains, out_name));
  if (large) hand_back_free_memory();
  if (kind == PartKind::Xml) {
    if (auto pages = docx::parse_document_xml(*redacted)) {
      for (const Page& page : *pages)
        if (redactor.leaks_in_text(page.text))
          return std::unexpected(failed(RebuildCause::VisibleTextUnmapped, remains + " as import reads it", out_name));
    }
  }
  return redacted;
}

}  // namespace

std::string_view cause_word(RebuildCause cause) {
  switch (cause) {
    case RebuildCause::VisibleTextUnmapped:
      return "visible_text_unmapped";
    case RebuildCause::UnreadablePart:
      return "unreadable_part";
    case RebuildCause::TooLarge:
      return "too_large";
    case RebuildCause::Other:
      break;
  }
  return "other";
}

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
      const std::string_view line =
          text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      // A right-to-left paragraph is laid out as one, its run as such.
      if (starts_right_to_left(line))
        xml += "<w:p><w:pPr><w:bidi/></w:pPr><w:r><w:rPr><w:rtl/></w:rPr><w:t xml:space=\"preserve\">";
      else
        xml += "<w:p><w:r><w:t xml:space=\"preserve\">";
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
  static constexpr Property kProperties[] = {{kDublinCore, "creator"},
                                             {kDublinCore, "title"},
                                             {kDublinCore, "subject"},
                                             {kDublinCore, "description"},
                                             {kCoreProperties, "lastModifiedBy"},
                                             {kCoreProperties, "keywords"},
                                             {kCoreProperties, "category"},
                                             {kCoreProperties, "contentStatus"}};
  return set_element_texts(std::move(xml), kProperties, "");
}

std::string empty_app_properties(std::string xml) {
  static constexpr Property kProperties[] = {{kExtendedProperties, "Company"}, {kExtendedProperties, "Manager"}};
  return set_element_texts(std::move(xml), kProperties, "");
}

std::string neutral_custom_properties(std::string xml) {
  auto types = [](std::initializer_list<std::string_view> locals) {
    std::vector<Property> out;
    for (std::string_view l : locals) out.push_back({kVariantTypes, l});
    return out;
  };
  static const std::vector<Property> kEmpty =
      types({"lpwstr", "lpstr", "bstr", "blob", "oblob", "stream", "ostream", "storage", "ostorage", "vstream"});
  static const std::vector<Property> kZero =
      types({"i1", "i2", "i4", "i8", "int", "ui1", "ui2", "ui4", "ui8", "uint", "r4", "r8", "decimal", "cy"});
  static const std::vector<Property> kFalse = types({"bool"});
  static const std::vector<Property> kDate = types({"filetime", "date"});
  xml = set_element_texts(std::move(xml), kEmpty, "");
  xml = set_element_texts(std::move(xml), kZero, "0");
  xml = set_element_texts(std::move(xml), kFalse, "false");
  return set_element_texts(std::move(xml), kDate, "1970-01-01T00:00:00Z");
}

namespace {

// The in-place copy of one package (a nested DOCX altChunk is one too, at
// `depth` 1).
std::expected<InplaceCopy, InplaceFailure> redact_package(const docx::Package& package, const PartRedactor& redactor,
                                                          const InplaceLimits& limits, const RuleScan& rules,
                                                          int depth) {
  uint64_t declared = 0;
  for (const docx::PackageEntry& entry : package.entries()) declared += entry.size;  // each at most 50 MiB
  if (declared > limits.max_total_bytes) return std::unexpected(failed(RebuildCause::TooLarge, kTooLarge));

  auto plan = plan_copy(package, redactor, rules, depth);
  if (!plan) return std::unexpected(plan.error());
  auto zip = ZipWriter::create(std::time(nullptr));
  if (!zip) return std::unexpected(writer_failure(zip.error()));
  InplaceCopy copy;
  ReadBudget budget{0, limits.max_total_bytes};
  size_t left_out = 0;
  std::vector<std::string> written;
  const auto& entries = package.entries();
  for (size_t index = 0; index < entries.size(); ++index) {
    const std::string& name = entries[index].name;
    if (is_unsafe_name(name)) {
      ++left_out;
      continue;
    }
    const auto renamed = plan->renames.find(name);
    const std::string& out_name = renamed == plan->renames.end() ? name : renamed->second;
    if (auto dropped = plan->dropped.find(name); dropped != plan->dropped.end()) {
      if (rels_base(name)) continue;  // named with its part
      copy.dropped.push_back({out_name, dropped->second});
      continue;
    }
    written.push_back(out_name);
    const std::optional<PartKind> kind = text_part_kind(name, plan->types);
    const bool nested = plan->nested.contains(name);
    if (!kind && name != kContentTypesName && !nested && !is_metafile_name(name)) {
      if (auto copied = copy_entry(package, index, out_name, budget, *zip); !copied)
        return std::unexpected(copied.error());
      continue;
    }
    auto content = package.read_at(index);
    if (!content) return std::unexpected(package_failure(content.error(), out_name));
    if (!budget.take(content->size())) return std::unexpected(failed(RebuildCause::TooLarge, kTooLarge));
    std::string bytes;
    if (nested) {
      // A document of its own, bounded as this one is.
      auto inner = docx::Package::from_bytes(std::move(*content), package.limits());
      if (!inner) {
        auto f = package_failure(inner.error(), out_name);
        return std::unexpected(failed(f.cause, f.message + " in " + out_name, out_name));
      }
      auto masked = redact_package(*inner, redactor, limits, rules, depth + 1);
      if (!masked) {
        InplaceFailure f = masked.error();
        f.message += " in " + out_name;
        f.part = out_name + (f.part ? ": " + *f.part : std::string());
        return std::unexpected(std::move(f));
      }
      for (DroppedPart& d : masked->dropped) copy.dropped.push_back({out_name + ": " + d.part, std::move(d.reason)});
      bytes = std::move(masked->bytes);
    } else if (!kind && name != kContentTypesName) {
      // A picture: its text records hold no original and no rule finding,
      // or it is written blank.
      bytes = std::move(*content);
      if (auto text = docx::metafile_text(bytes); text && !text->empty()) {
        bool holds = redactor.leaks_in_text(normalize_text(*text));
        if (!holds && rules) {
          auto found = rules({*text});
          if (!found) return std::unexpected(failed(RebuildCause::Other, found.error()));
          holds = !found->empty();
        }
        if (holds) {
          bytes = docx::blank_metafile(bytes);
          copy.dropped.push_back({out_name, std::string(kPictureText)});
        }
      }
    } else {
      // A part we cannot read as text could hide an original: rebuild instead.
      // NUL never occurs in XML text: its presence means UTF-16, where no
      // UTF-8 original could be found.
      if (!orvek::text::is_valid_utf8(*content) || content->find('\0') != std::string::npos)
        return std::unexpected(failed(RebuildCause::UnreadablePart, "text part is not UTF-8: " + out_name, out_name));
      if (name == kContentTypesName) {
        // Only its part names are rewritten: an original left in one (a part
        // that is not in the package) makes the copy fail.
        auto kept = without_dropped(std::move(*content), name, *plan);
        if (!kept) return std::unexpected(kept.error());
        bytes = rewrite_references(*kept, "", true, plan->renames);
        for (const std::string& part : part_names(bytes))
          for (const std::string& form : name_forms(part))
            if (redactor.leaks_in_text(normalize_text(form)))
              return std::unexpected(
                  failed(RebuildCause::VisibleTextUnmapped, "an original remains in " + name, std::string(name)));
      } else {
        auto redacted = redact_entry(std::move(*content), name, out_name, *kind, *plan, redactor, rules);
        if (!redacted) return std::unexpected(redacted.error());
        bytes = std::move(*redacted);
      }
    }
    if (auto added = zip->add(out_name, bytes); !added) return std::unexpected(writer_failure(added.error()));
  }
  // The names as written: a value the rules find in one is a failure (the
  // plan renames every such entry).
  if (rules) {
    std::vector<std::string> forms;
    for (const std::string& name : written)
      if (!rels_base(name) && name != kContentTypesName)
        for (std::string& form : name_forms(name)) forms.push_back(std::move(form));
    auto found = rules(forms);
    if (!found) return std::unexpected(failed(RebuildCause::Other, found.error()));
    if (!found->empty())
      return std::unexpected(
          failed(RebuildCause::Other, fmt::format("rule matches in entry names: {}", found->size())));
  }
  if (left_out > 0) {
    if (auto logger = export_logger()) logger->warn("DOCX entries with unsafe names left out count={}", left_out);
  }
  auto finished = zip->finish();
  if (!finished) return std::unexpected(writer_failure(finished.error()));
  copy.bytes = std::move(*finished);
  return copy;
}

}  // namespace

std::expected<InplaceCopy, InplaceFailure> redact_docx_inplace(const std::filesystem::path& source,
                                                               std::vector<ReplacementPair> pairs,
                                                               const InplaceLimits& limits, const RuleScan& rules) {
  auto package = docx::Package::open(source, {limits.max_entries, limits.max_entry_bytes});
  if (!package) return std::unexpected(package_failure(package.error()));
  const PartRedactor redactor(pairs);
  std::vector<ReplacementPair>().swap(pairs);  // the redactor keeps its own form of them
  hand_back_free_memory();
  return redact_package(*package, redactor, limits, rules, 0);
}

std::expected<DocxResult, ExportError> export_docx(const MaskingInput& input,
                                                   const std::optional<std::filesystem::path>& source,
                                                   const RuleScan& rules) {
  Json rebuild = {{"cause", cause_word(RebuildCause::Other)}, {"part", nullptr}};
  if (source && has_docx_extension(*source)) {
    auto copy = redact_docx_inplace(*source, replacements_from_mapping(input.mapping), {}, rules);
    if (copy) {
      Json dropped = Json::array();
      for (const DroppedPart& d : copy->dropped) dropped.push_back({{"part", d.part}, {"reason", d.reason}});
      return DocxResult{std::move(copy->bytes), "inplace", nullptr, std::move(dropped)};
    }
    // Readers differ on which of two entries of one name is the part: no
    // copy of such a package is made, in place or rebuilt.
    if (copy.error().duplicate) return std::unexpected(ExportError::failed(copy.error().message));
    if (auto logger = export_logger()) logger->warn("DOCX inplace failed; rebuilding error={}", copy.error().message);
    rebuild = {{"cause", cause_word(copy.error().cause)},
               {"part", copy.error().part ? Json(*copy.error().part) : Json(nullptr)}};
  }
  auto rebuilt = rebuild_docx(input.pages);
  if (!rebuilt) return std::unexpected(ExportError::failed(rebuilt.error()));
  return DocxResult{std::move(*rebuilt), "rebuild", std::move(rebuild), Json::array()};
}

}  // namespace orvek::documents::masking_export::detail
