// The parts of a DOCX package that import reads besides the body, and the
// path arithmetic of a package's part names (internal to orvek_documents;
// used by DOCX import and the masked DOCX export, which must agree on what
// import read).
//
//   auto rels = package->read("word/_rels/document.xml.rels");
//   for (const docx::ExtraPart& p : docx::extra_parts(*rels))
//     ... p.kind, p.name ("word/header1.xml") ...
//
// Tested by tests/documents/docx_test.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvek::documents::docx {

inline constexpr std::string_view kMainPart = "word/document.xml";
inline constexpr std::string_view kMainRels = "word/_rels/document.xml.rels";

// In the order import puts them on pages after the body's.
enum class ExtraPartKind { Header, Footer, Footnotes, Endnotes, Comments };
inline constexpr std::size_t kExtraPartKinds = 5;

struct ExtraPart {
  ExtraPartKind kind;
  std::string name;  // the entry's name
};

// The headers, footers, footnotes, endnotes and comments that the main
// part's relationships name (`document_rels` is word/_rels/document.xml.rels),
// each once, by kind and then in the relationships' order; external targets
// and other relationships are passed over, and so is a file that is not
// well-formed (from its first fault on).
[[nodiscard]] std::vector<ExtraPart> extra_parts(std::string_view document_rels);

// "%XX" sequences decoded (a part name or a relationship's target).
[[nodiscard]] std::string percent_decoded(std::string_view s);

// A path inside the package: `target` read from the folder `base_dir` (or
// from the root when it starts with "/"), with "." and ".." pieces resolved;
// ".." never climbs above the root.
[[nodiscard]] std::string resolve_path(std::string_view base_dir, std::string_view target);

}  // namespace orvek::documents::docx
