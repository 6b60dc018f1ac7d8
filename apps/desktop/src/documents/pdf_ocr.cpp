// Page inspection and rendering for recognition, the scratch folder, and the
// PDFium search. Tested by tests/documents/pdf_ocr_test.cpp.
#include "documents/pdf_ocr.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <orvek/text/text.h>
#include "models/pdf_library.h"
#include "orvek/protocol/protocol.h"
#include "pdf_pages.h"
#include "pdfium_binding.h"

namespace orvek::documents::pdf_ocr {
namespace {

// Opens the text of an Absent state; the error from the last place searched, the download cache,
// is appended to it.
constexpr const char* kNotFoundPrefix =
    "Pdfium library not found (set ORVEK_PDFIUM_PATH or place lib beside the binary): ";

// Empty until a bind succeeds. bind_file writes it and detail::bound_library hands out shared
// copies. The slot has no lock of its own: callers that go through bind_pdfium_once first see the
// write made there, because call_once orders it before their read.
std::shared_ptr<detail::PdfiumLibrary>& bound_slot() {
  static std::shared_ptr<detail::PdfiumLibrary> slot;
  return slot;
}

// The trimmed value of a variable that is set, valid UTF-8 and not blank.
std::optional<std::string> setting(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr || !orvek::text::is_valid_utf8(raw)) return std::nullopt;
  const std::string_view trimmed = orvek::text::trim(raw);
  if (trimmed.empty()) return std::nullopt;
  // Copied, because the trimmed view still points into the environment's own storage.
  return std::string(trimmed);
}

// The slot changes only on success, so a failed attempt leaves an earlier binding in place.
PdfiumState bind_file(const std::filesystem::path& file) {
  auto lib = detail::bind_library(file);
  if (!lib) return {PdfiumState::Kind::Failed, lib.error()};
  bound_slot() = *lib;
  return {PdfiumState::Kind::Bound, {}};
}

// Tries the two variables, the binary's folder, the bare library name and then the cache. A usable
// variable ends the search even when its library fails to bind, and that Failed state later stops
// page opening instead of falling back to poppler. A blank variable counts as unset, so the next
// one is tried. Failures at the later places just move the search on.
PdfiumState search() {
  for (const char* var : {"ORVEK_PDFIUM_PATH", "PDFIUM_LIB_PATH"}) {
    if (auto value = setting(var)) return bind_at(*value);  // final either way
  }
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const auto beside = exe.parent_path() / "libpdfium.so";
    if (std::filesystem::exists(beside, ec)) {
      if (auto s = bind_file(beside); s.kind == PdfiumState::Kind::Bound) return s;
    }
  }
  if (auto s = bind_file("libpdfium.so"); s.kind == PdfiumState::Kind::Bound) return s;
  auto cached = models::load_cached_pdf_library(models::default_pdf_library_options());
  if (cached) {
    auto s = bind_file(*cached);
    if (s.kind == PdfiumState::Kind::Bound) return s;
    // Turned into an error so that the return below can read cached.error() on both paths: no
    // cached file, or a cached file that did not bind.
    cached = std::unexpected(s.failure);
  }
  // No library anywhere: poppler serves the rendering instead.
  return {PdfiumState::Kind::Absent, kNotFoundPrefix + cached.error()};
}

// Either library parses the bytes the import read once.
std::expected<std::unique_ptr<pdf::PageLayer>, DocumentError> open_for_pages(const pdf::PdfFile& file) {
  // Failed is an error, Bound uses PDFium alone, and Absent goes to poppler. A document that
  // PDFium refuses is not tried again with poppler.
  const PdfiumState& state = bind_pdfium_once();
  if (state.kind == PdfiumState::Kind::Failed) {
    return std::unexpected(DocumentError::make(DocumentErrorKind::OcrEngineNotFound, state.failure));
  }
  if (state.kind == PdfiumState::Kind::Bound) {
    auto doc = detail::open_with(detail::bound_library(), file.shared_bytes());
    if (!doc) return std::unexpected(map_pdfium_open(doc.error()));
    return std::move(*doc);
  }
  auto doc = pdf::PageLayer::open_bytes(file.shared_bytes());
  // Only the message is passed on, not OpenError::password. The mapping still finds a locked file
  // because poppler's layer puts the word "password" in that message.
  if (!doc) return std::unexpected(map_pdfium_open(doc.error().message));
  return std::move(*doc);
}

}  // namespace

namespace detail {
std::shared_ptr<PdfiumLibrary> bound_library() { return bound_slot(); }
}  // namespace detail

const PdfiumState& bind_pdfium_once() {
  // The search runs once per process, so later changes to the environment have no effect. If it
  // throws, call_once leaves the flag unset and the next call searches again.
  static std::once_flag once;
  static PdfiumState state;
  std::call_once(once, [] {
    state = search();
    if (state.kind == PdfiumState::Kind::Failed) spdlog::warn("PDFium binding failed: {}", state.failure);
    if (state.kind == PdfiumState::Kind::Absent) spdlog::debug("PDFium not found, poppler renders: {}", state.failure);
  });
  return state;
}

PdfiumState bind_at(const std::filesystem::path& path) {
  std::error_code ec;
  // A folder such as /opt/pdfium becomes /opt/pdfium/libpdfium.so. A path that does not exist is
  // not a directory, so it goes on unchanged and bind_file reports the failure.
  const auto file = std::filesystem::is_directory(path, ec) ? path / "libpdfium.so" : path;
  return bind_file(file);
}

DocumentError map_pdfium_open(const std::string& error_text) {
  // Matched by substring in lower case, so "Encrypted file" counts as a password problem through
  // "encrypt". Text with neither word becomes InvalidDocument.
  const std::string lower = orvek::text::ascii_lower(error_text);
  if (lower.find("password") != std::string::npos || lower.find("encrypt") != std::string::npos) {
    return DocumentError::password_required();
  }
  return DocumentError::make(DocumentErrorKind::InvalidDocument, "cannot open PDF: " + error_text);
}

std::expected<Inspection, DocumentError> inspect_pdf_pages(const std::filesystem::path& path, bool collect_text) {
  auto file = pdf::PdfFile::read(path);
  if (!file) return std::unexpected(file.error());
  return inspect_pdf_pages(*file, collect_text);
}

std::expected<Inspection, DocumentError> inspect_pdf_pages(const pdf::PdfFile& file, bool collect_text) {
  auto doc = open_for_pages(file);
  if (!doc) return std::unexpected(doc.error());
  Inspection out;
  out.page_count = (*doc)->page_count();
  if (out.page_count == 0)
    return std::unexpected(DocumentError::make(DocumentErrorKind::InvalidDocument, "PDF has no pages"));
  if (!collect_text) return out;
  // Blank and unreadable pages are skipped, so `embedded` can be shorter than page_count. With
  // three pages and the second blank it holds page numbers 1 and 3.
  for (std::uint32_t i = 0; i < out.page_count; ++i) {
    auto text = (*doc)->page_text(i);
    if (!text) continue;  // an unreadable text layer counts as empty
    std::string normalised = normalize_text(*text);
    if (!normalised.empty()) out.embedded.push_back({std::move(normalised), i + 1});
  }
  return out;
}

Page embedded_to_page(const EmbeddedTextPage& page, bool include_confidence) {
  Page p;
  p.page_number = page.page_number;
  p.text = page.text;
  // The text was read from the file, not recognised, hence the fixed full confidence.
  if (include_confidence) p.confidence = 1.0f;
  p.blocks = std::vector<TextBlock>{};
  p.source = "text";
  return p;
}

std::expected<void, DocumentError> render_page_png(const std::filesystem::path& pdf, std::uint32_t page_number,
                                                   const std::filesystem::path& png) {
  auto file = pdf::PdfFile::read(pdf);
  if (!file) return std::unexpected(file.error());
  return render_page_png(*file, page_number, png);
}

std::expected<void, DocumentError> render_page_png(const pdf::PdfFile& pdf, std::uint32_t page_number,
                                                   const std::filesystem::path& png) {
  // Checked before the subtraction below, where 0 would wrap to 4294967295.
  if (page_number == 0) {
    return std::unexpected(DocumentError::make(DocumentErrorKind::InvalidDocument, "page_number must be >= 1"));
  }
  auto doc = open_for_pages(pdf);
  if (!doc) return std::unexpected(doc.error());
  if (page_number > (*doc)->page_count()) {
    return std::unexpected(
        DocumentError::make(DocumentErrorKind::InvalidDocument, fmt::format("PDF has no page {}", page_number)));
  }
  // At 1.5 pixels per point, a 612 by 792 point page comes out at about 918 by 1188 pixels.
  auto image = (*doc)->render_rgb(page_number - 1, 1.5);
  if (!image)
    return std::unexpected(DocumentError::make(DocumentErrorKind::OcrFailed, "PDF render failed: " + image.error()));
  std::error_code ec;
  if (png.has_parent_path()) std::filesystem::create_directories(png.parent_path(), ec);
  if (ec) return std::unexpected(DocumentError::io(ec));
  // write_png creates the file exclusively, so a file already at `png` ends here as OcrFailed.
  if (auto ok = pdf::write_png(png, *image); !ok) {
    return std::unexpected(DocumentError::make(DocumentErrorKind::OcrFailed, "PNG save failed: " + ok.error()));
  }
  return {};
}

TempDirGuard::~TempDirGuard() {
  // An empty path marks a guard that owns no folder. Removal errors are dropped, since a
  // destructor must not throw.
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::expected<TempDirGuard, DocumentError> make_ocr_temp_dir() {
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::filesystem::create_directories(base, ec);
  const auto dir = base / ("ORVEK-ocr-" + protocol::uuid_v4());
  // mkdir fails if the name already exists, where create_directories would accept it, and it sets
  // the owner-only mode at creation. It also reports a base folder that could not be created
  // above.
  if (::mkdir(dir.c_str(), 0700) != 0) {
    return std::unexpected(DocumentError::io(std::error_code(errno, std::generic_category())));
  }
  // The folder lives only as long as the guard, so the caller must hold it while files there are
  // in use.
  return TempDirGuard(dir);
}

}  // namespace orvek::documents::pdf_ocr
