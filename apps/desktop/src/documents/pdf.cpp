// PDF text import. Tested by tests/documents/pdf_test.cpp.
#include "documents/pdf.h"

#include <algorithm>
#include <string>

#include <orvek/text/text.h>
#include "documents/txt.h"
#include "pdf_pages.h"
#include "read_errors.h"

namespace orvek::documents::pdf {
namespace {

// A plain search of the raw bytes, which needs no parse and so also answers for a file the parser
// cannot open. Callers run it first, and a hit settles the question; after a miss they ask the
// opened document.
bool contains_encrypt_key(std::string_view bytes) { return bytes.find("/Encrypt") != std::string_view::npos; }

}  // namespace

PdfFile PdfFile::from_bytes(std::string bytes) {
  return PdfFile(std::make_shared<const std::string>(std::move(bytes)));
}

std::expected<PdfFile, DocumentError> PdfFile::read(const std::filesystem::path& path, std::uint64_t max_size_mb) {
  auto bytes = utils::read_whole_file(path, utils::SizeLimit::mebibytes(max_size_mb));
  if (!bytes) return std::unexpected(detail::document_error(bytes.error(), "permission denied reading PDF"));
  return from_bytes(std::move(*bytes));
}

// The count is at least 1: a file that does not open and a document reporting 0 pages both give 1,
// so a result of 1 is no proof that the file can be read.
std::uint32_t pdf_page_count(const PdfFile& file) {
  auto doc = PageLayer::open_bytes(file.shared_bytes());
  if (!doc) return 1;
  return std::max<std::uint32_t>((*doc)->page_count(), 1);
}

// A failed read gives 1 as well, and the error is dropped.
std::uint32_t pdf_page_count(const std::filesystem::path& path) {
  auto file = PdfFile::read(path);
  return file ? pdf_page_count(*file) : 1;
}

bool pdf_looks_encrypted(std::string_view bytes) {
  if (contains_encrypt_key(bytes)) return true;
  auto doc = PageLayer::open_bytes(std::string(bytes));
  // When the open fails, only its password flag counts as encrypted; a file broken in some other
  // way gives false.
  return doc ? (*doc)->encrypted() : doc.error().password;
}

std::expected<void, DocumentError> reject_if_encrypted(const PdfFile& file) {
  if (contains_encrypt_key(file.bytes())) return std::unexpected(DocumentError::password_required());
  auto doc = PageLayer::open_bytes(file.shared_bytes());
  // A file that fails to open for a reason other than a password passes here; extract_pdf reports
  // it as InvalidDocument.
  if (doc ? (*doc)->encrypted() : doc.error().password) return std::unexpected(DocumentError::password_required());
  return {};
}

std::expected<void, DocumentError> reject_if_encrypted(const std::filesystem::path& path) {
  // Read directly and not through PdfFile::read, so that a failure comes back as an io error built
  // from the system error. The limit is the default configuration's.
  auto bytes = utils::read_whole_file(path, utils::SizeLimit::mebibytes(config::DocumentsConfig{}.max_size_mb));
  if (!bytes) return std::unexpected(DocumentError::io(bytes.error().system));
  return reject_if_encrypted(PdfFile::from_bytes(std::move(*bytes)));
}

std::expected<std::vector<Page>, DocumentError> extract_pdf(const PdfFile& file) {
  if (contains_encrypt_key(file.bytes())) return std::unexpected(DocumentError::password_required());
  // One parse serves both the declared-encryption test and the text.
  auto doc = PageLayer::open_bytes(file.shared_bytes());
  if (!doc) {
    // Lowercased so that the wording is matched in either case: "Incorrect Password" asks for a
    // password even when the flag is not set.
    const std::string message = orvek::text::ascii_lower(doc.error().message);
    if (doc.error().password || message.find("password") != std::string::npos ||
        message.find("encrypted") != std::string::npos) {
      return std::unexpected(DocumentError::password_required());
    }
    return std::unexpected(DocumentError::make(DocumentErrorKind::InvalidDocument, "PDF could not be read"));
  }
  if ((*doc)->encrypted()) return std::unexpected(DocumentError::password_required());
  std::string text;
  const std::uint32_t n = (*doc)->page_count();
  for (std::uint32_t i = 0; i < n; ++i) {
    auto page = (*doc)->page_text(i);
    // One unreadable page fails the whole document; the text gathered so far is discarded.
    if (!page) return std::unexpected(DocumentError::make(DocumentErrorKind::InvalidDocument, "PDF could not be read"));
    // Poppler may end a page's text with its own form feed: one page end
    // per page, as the splitting rule reads them.
    std::string_view body = *page;
    while (!body.empty() && body.back() == '\f') body.remove_suffix(1);
    text += body;
    // Added for a blank page too, which keeps its place: pages "a\f\f", "" and "b" give
    // "a\f\fb\f".
    text += '\f';
  }
  std::vector<Page> pages = txt::pages_from_text(text);
  // A successful result therefore holds at least one page.
  if (pages.empty()) {
    return std::unexpected(
        DocumentError::make(DocumentErrorKind::NoTextFound, "PDF contained no extractable text (may be scanned)"));
  }
  return pages;
}

std::expected<std::vector<Page>, DocumentError> extract_pdf(const std::filesystem::path& path,
                                                            std::uint64_t max_size_mb) {
  auto file = PdfFile::read(path, max_size_mb);
  if (!file) return std::unexpected(file.error());
  return extract_pdf(*file);
}

}  // namespace orvek::documents::pdf
