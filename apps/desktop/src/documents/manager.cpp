// The document manager: path checks, page limit, dispatch and events of the
// import. Tested by tests/documents/manager_test.cpp.
#include "documents/manager.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "documents/docx.h"
#include "documents/pdf.h"
#include "documents/txt.h"
#include "read_errors.h"
#include "security/path_security.h"

namespace orvek::documents {
namespace {

namespace fs = std::filesystem;

// Runs one document import: path check, page limit, choice of reader by extension, progress
// events, and errors turned into payloads. import_document first calls prepare_import, which
// validates the path and decides whether a recognition worker is needed, then starts that worker
// and hands its client to extract_path. extract_path validates again, because the file can change
// while the worker starts, and picks the reader from the checked metadata. The cancel flag is
// shared with outside holders; extract_path resets it on entry and polls it between steps.
std::string lower_extension_of(std::string_view path) { return security::path_extension_lower(fs::path(path)); }

}  // namespace

DocumentManager::DocumentManager(config::DocumentsConfig documents, config::OcrConfig ocr)
    : documents_(std::move(documents)), ocr_(std::move(ocr)) {}

std::expected<std::pair<fs::path, DocumentMetadata>, DocumentError> DocumentManager::validate(
    std::string_view path) const {
  auto canonical = security::validate_document_user_path(path, documents_.allowed_extensions, documents_.max_size_mb);
  if (!canonical) return std::unexpected(detail::document_error(canonical.error()));
  struct stat st {};
  if (::stat(canonical->c_str(), &st) != 0) {
    // errno has to be read before any other call can overwrite it.
    const std::error_code ec(errno, std::generic_category());
    if (utils::is_access_denied(ec))
      return std::unexpected(DocumentError::make(DocumentErrorKind::PermissionDenied, ec.message()));
    return std::unexpected(DocumentError::io(ec));
  }
  std::string name = canonical->filename().native();
  // The name ends up in JSON, and nlohmann::json throws when it dumps a string that is not valid
  // UTF-8.
  if (name.empty() || !orvek::text::is_valid_utf8(name)) name = "unknown";
  auto metadata = DocumentMetadata::make(std::move(name), security::path_extension_lower(*canonical),
                                         static_cast<std::uint64_t>(st.st_size));
  // The move comes last because the name, extension and stat call above all read the canonical
  // path.
  return std::pair{std::move(*canonical), std::move(metadata)};
}

std::expected<void, DocumentError> DocumentManager::ensure_page_limit(std::uint32_t pages) const {
  // The limit is inclusive: with max_pages 50, a document of 50 pages passes and one of 51 fails.
  if (documents_.max_pages < pages) {
    return std::unexpected(
        DocumentError::make(DocumentErrorKind::InvalidDocument,
                            fmt::format("document has {} pages; limit is {}", pages, documents_.max_pages)));
  }
  return {};
}

bool DocumentManager::extraction_needs_worker(const fs::path& path) const {
  const std::string ext = security::path_extension_lower(path);
  // With recognition off, a PDF needs no worker, since extract_path then reads its embedded text.
  return (manager::is_image_extension(ext) || ext == "pdf") && ocr_.enabled;
}

void DocumentManager::emit_completed(EventSink* sink, const Document& document, const std::string& filename) const {
  ProgressEvent e;
  e.progress = 100;
  e.stage = "completed";
  e.current_page = document.metadata.pages;
  e.total_pages = document.metadata.pages;
  e.document_id = document.document_id;
  e.filename = filename;
  manager::emit(sink, "document_completed", e);
  spdlog::info("document extraction completed document_id={} pages={} extension={}", document.document_id,
               document.metadata.pages, document.metadata.extension);
}

std::expected<Document, DocumentErrorPayload> DocumentManager::extract_path(std::string_view path,
                                                                            RecognitionClient* client, EventSink* sink,
                                                                            bool zorvin_serves_recognition) {
  // Clears what an earlier import left set; a cancel counts only if it arrives after this store.
  cancel_->store(false);
  const std::optional<std::string> shown = manager::display_filename(path);
  const std::string filename = shown.value_or("unknown");
  manager::emit(sink, "document_loading", ProgressEvent{5, "loading", {}, {}, {}, {}, filename});

  // A lambda, so that every early return below ends at the single place that logs the failure and
  // emits "document_failed".
  auto run = [&]() -> std::expected<Document, DocumentError> {
    auto checked = validate(path);
    if (!checked) return std::unexpected(checked.error());
    auto& [canonical, metadata] = *checked;
    if (cancelled()) return std::unexpected(DocumentError::cancelled());
    const std::string& ext = metadata.extension;
    // Images go this way even with recognition off, when import_document passes a null client.
    // This return and the hybrid PDF one skip the page-limit checks and emit_completed below.
    if (manager::is_image_extension(ext)) return extract_image_via_ocr(canonical, metadata, filename, client, sink);
    if (ext == "pdf" && ocr_.enabled) {
      return extract_pdf_hybrid(canonical, metadata, filename, client, sink, zorvin_serves_recognition);
    }
    // The 0 is a present current_page, whereas each {} leaves its field absent and so out of the
    // JSON.
    manager::emit(sink, "document_extracting", ProgressEvent{20, "extracting", 0, {}, metadata.id, {}, filename});
    std::expected<std::vector<Page>, DocumentError> pages;
    // Each file is opened once, from here, within the size it was checked at.
    if (ext == "pdf") {
      auto file = pdf::PdfFile::read(canonical, documents_.max_size_mb);
      if (!file) return std::unexpected(file.error());
      // Checked before extraction, so an oversized PDF is refused without reading its text. A
      // count that fails comes back as 1 and passes here unless max_pages is 0.
      if (auto ok = ensure_page_limit(pdf::pdf_page_count(*file)); !ok) return std::unexpected(ok.error());
      pages = pdf::extract_pdf(*file);
    } else if (ext == "txt") {
      pages = txt::extract_txt(canonical, documents_.max_size_mb);
    } else if (ext == "docx") {
      pages = docx::extract_docx(canonical, documents_.max_size_mb);
    } else {
      return std::unexpected(
          DocumentError::make(DocumentErrorKind::UnsupportedFormat, fmt::format("unsupported extension: {}", ext)));
    }
    if (!pages) return std::unexpected(pages.error());
    // The first limit check for TXT and DOCX, whose page count is known only after extraction. It
    // counts the pages kept, not their numbers: the text "\f\fc" gives one page numbered 3 and
    // counts as 1.
    if (auto ok = ensure_page_limit(static_cast<std::uint32_t>(pages->size())); !ok) return std::unexpected(ok.error());
    // The last poll: a cancel arriving later no longer stops the import.
    if (cancelled()) return std::unexpected(DocumentError::cancelled());
    Document doc = Document::from_pages(metadata, std::move(*pages));
    emit_completed(sink, doc, filename);
    return doc;
  };

  auto result = run();
  if (result) return std::move(*result);
  const auto payload = DocumentErrorPayload::from(result.error());
  spdlog::warn("document extraction failed: {}", result.error().log_text());
  // Passes the optional name, so a path without a displayable one leaves filename out here, where
  // the earlier events say "unknown".
  manager::emit(sink, "document_failed", ProgressEvent{0, "failed", {}, {}, {}, payload.error, shown});
  return std::unexpected(payload);
}

namespace manager {

bool is_image_extension(std::string_view e) {
  return e == "png" || e == "jpg" || e == "jpeg" || e == "tif" || e == "tiff" || e == "bmp";
}

// Trailing slashes are dropped first: "/a/b.pdf//" gives "b.pdf". A lone "/" is kept by the size
// test, leaves an empty last component and gives nothing, as does an empty path.
std::optional<std::string> display_filename(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == ".." || last == "." || !orvek::text::is_valid_utf8(last)) return std::nullopt;
  return std::string(last);
}

void emit(EventSink* sink, std::string_view event, const ProgressEvent& payload) {
  // A null sink is allowed and drops the event.
  if (sink != nullptr) sink->emit(event, payload);
}

std::expected<ImportPlan, DocumentErrorPayload> prepare_import(const DocumentManager& manager, std::string_view path) {
  auto checked = manager.validate(path);
  if (!checked) return std::unexpected(DocumentErrorPayload::from(checked.error()));
  const std::string ext = lower_extension_of(path);
  // The two flags differ when recognition is off: a PDF then gives needs_worker false but
  // image_or_pdf true.
  return ImportPlan{manager.extraction_needs_worker(fs::path(path)), is_image_extension(ext) || ext == "pdf"};
}

std::expected<Document, DocumentErrorPayload> import_document(DocumentManager& manager, std::string_view path,
                                                              EventSink* sink, WorkerStarter& starter,
                                                              bool zorvin_serves) {
  auto plan = prepare_import(manager, path);
  if (!plan) return std::unexpected(plan.error());
  // The same value picks the worker to start and tells extract_path who serves recognition, so the
  // two cannot disagree.
  const bool native = zorvin_serves && plan->image_or_pdf;
  // Owns the client for the whole call, since extract_path only borrows a raw pointer; stays null
  // when no worker is needed.
  std::shared_ptr<RecognitionClient> client;
  if (plan->needs_worker) {
    auto started = starter.start_recognition_worker(native);
    if (!started) {
      spdlog::warn("recognition worker failed to start: {}", started.error());
      // extract_path, which reports its own failures, is not reached on this branch, so the event
      // is emitted here. The starter's error text goes only to the log; the caller gets a fixed
      // message.
      emit(sink, "document_failed",
           ProgressEvent{0, "failed", {}, {}, {}, std::string("OCR_ENGINE_NOT_FOUND"), display_filename(path)});
      return std::unexpected(DocumentErrorPayload{"OCR_ENGINE_NOT_FOUND", "OCR engine is unavailable"});
    }
    client = std::move(*started);
  }
  return manager.extract_path(path, client.get(), sink, native);
}

}  // namespace manager
}  // namespace orvek::documents
