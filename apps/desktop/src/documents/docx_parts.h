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

// In the order import puts them on pages after the body's: the parts a
// reader sees around the body, then charts (titles, labels, cached
// values), SmartArt data, the numbering labels' literal text, the
// altChunks, and the text records of EMF and WMF pictures.
enum class ExtraPartKind { Header, Footer, Footnotes, Endnotes, Comments, Chart, Diagram, Numbering, Chunk, Picture };
inline constexpr std::size_t kExtraPartKinds = 10;

struct ExtraPart {
  ExtraPartKind kind;
  std::string name;  // the entry's name
};

// The parts of the kinds above that the main part's relationships name
// (`document_rels` is word/_rels/document.xml.rels), each once, by kind and
// then in the relationships' order (a picture only when its name ends in
// .emf or .wmf); external targets and other relationships are passed over,
// and so is a file that is not well-formed (from its first fault on).
[[nodiscard]] std::vector<ExtraPart> extra_parts(std::string_view document_rels);

// How an altChunk's content is written, from its declared content type
// (else its extension): what import reads, and a form it cannot read
// (RTF, an encoded MIME archive, anything else), which the masked copy
// leaves out.
enum class ChunkForm { Html, Mht, Plain, Docx, Unreadable };
[[nodiscard]] ChunkForm chunk_form(std::string_view name, std::string_view content_type);
// The same, with its bytes: an MHT archive whose text is encoded
// (quoted-printable, Base64) is not read.
[[nodiscard]] ChunkForm chunk_form(std::string_view name, std::string_view content_type, std::string_view bytes);

// A DOCX altChunk is read as a document as deep as this: one held inside a
// nested document is a form import does not read.
inline constexpr int kMaxNestedDocuments = 1;

// Whether a relationship's type (by its last piece) is an embedded object
// or package (a workbook behind a chart, an OLE object): content import
// does not read.
[[nodiscard]] bool is_embedding_type(std::string_view type);

// "%XX" sequences decoded (a part name or a relationship's target).
[[nodiscard]] std::string percent_decoded(std::string_view s);

// A path inside the package: `target` read from the folder `base_dir` (or
// from the root when it starts with "/"), with "." and ".." pieces resolved;
// ".." never climbs above the root.
[[nodiscard]] std::string resolve_path(std::string_view base_dir, std::string_view target);

}  // namespace orvek::documents::docx
