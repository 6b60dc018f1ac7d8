// Fixture writers for the document tests: scratch folders, raw files, ZIP
// packages and DOCX main parts.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <orvek/testkit/testkit.h>

namespace orvek::documents::testing {

// A fresh private folder removed with everything in it at the end; its
// write(name, bytes) gives the full path of the file written.
using ScratchDir = orvek::testkit::ScratchDir;

// A ZIP archive of (name, content) entries, deflated.
void write_zip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& entries);

// A main document part around `body` (the content of w:body).
std::string document_xml(std::string_view body);
// A package holding [Content_Types].xml and word/document.xml.
void write_docx(const std::filesystem::path& path, std::string_view body);

}  // namespace orvek::documents::testing

namespace orvek::documents::testing {

// One PDF page: text drawn as text (a text layer), or drawn into an image
// that is painted on the page (no text layer, like a scan).
struct PdfPageSpec {
  std::string text;  // lines separated by '\n'
  bool scanned = false;
};
// An A4 PDF made with cairo.
void write_pdf(const std::filesystem::path& path, const std::vector<PdfPageSpec>& pages);
// How a glyph-by-glyph PDF orders a mark among the glyphs of its line.
enum class MarkOrder {
  AsShaped,         // in the shaper's visual order: right after its letter
  BeforeItsLetter,  // right before its letter, after the letter to its left
};
// An A4 PDF of one right-aligned line per entry of `lines` in `font` (a
// Pango description, "Noto Naskh Arabic 16"), written glyph by glyph in
// visual order, each at its shaped place, with no text of its own: readers
// get a glyph's characters from the font's character map.
void write_glyph_by_glyph_pdf(const std::filesystem::path& path, const std::vector<std::string>& lines,
                              const std::string& font, MarkOrder order);
// An A4 PDF of right-to-left paragraphs set by Pango in `font` (a Pango
// description), wrapped to the page's width and aligned to the right, as
// an Arabic document sets them whatever their first letter; one page per
// entry of `pages`, its paragraphs separated by '\n'.
void write_rtl_paragraphs_pdf(const std::filesystem::path& path, const std::vector<std::string>& pages,
                              const std::string& font);
// Copies `in` to `out` encrypted with qpdf (AES-256), the user password given
// (may be empty). False when qpdf is missing or fails.
bool encrypt_pdf(const std::filesystem::path& in, const std::filesystem::path& out, const std::string& user_password);
// A PDF of the objects given, numbered 1, 2, ... in order (object 1 the
// catalog), with its cross-reference table: for files no producer writes.
std::string pdf_of_objects(const std::vector<std::string>& objects);

}  // namespace orvek::documents::testing
