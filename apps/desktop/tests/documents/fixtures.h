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
// Copies `in` to `out` encrypted with qpdf (AES-256), the user password given
// (may be empty). False when qpdf is missing or fails.
bool encrypt_pdf(const std::filesystem::path& in, const std::filesystem::path& out, const std::string& user_password);

}  // namespace orvek::documents::testing
