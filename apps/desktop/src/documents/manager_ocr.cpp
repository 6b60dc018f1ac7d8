// Recognition in the import: the "ocr_process" requests, their replies,
// images and the PDF path while recognition is on.
// Tested by tests/documents/manager_test.cpp and import_zorvin_test.cpp.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "documents/manager.h"
#include "documents/pdf.h"
#include "documents/pdf_ocr.h"
#include "orvek/protocol/protocol.h"
#include "orvek/text/text.h"
#include "security/path_security.h"

namespace orvek::documents {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Recognition turns an image or PDF into document pages by sending JSON requests to a worker
// through RecognitionClient. An image goes out as one page. A PDF either goes out whole or, with
// host_rendering, is split here: pages with embedded text are taken as they are and the rest are
// rendered to PNG and sent one by one. Both routes go through call_ocr, which sets the timeout,
// parses the reply and turns worker failures into DocumentError kinds. Progress events accompany
// the work, and cancellation is checked between steps, so a running request is not interrupted
// from here.
DocumentError error(DocumentErrorKind kind, std::string text) { return DocumentError::make(kind, std::move(text)); }

// A native path may hold bytes that are not UTF-8, and by default dumping a JSON string with such
// bytes throws, so the path is repaired before it enters a payload.
std::string path_text(const fs::path& p) { return orvek::text::to_valid_utf8(p.native()); }

// Holds the fields that image and PDF requests share; the caller adds the source path, the source
// type and whatever else its form needs.
json base_payload(const DocumentMetadata& metadata, const config::OcrConfig& ocr) {
  json p = json::object();
  p["document_id"] = metadata.id;
  p["include_blocks"] = ocr.output.include_blocks;
  p["include_confidence"] = ocr.output.include_confidence;
  return p;
}

// The image path goes in twice, as the only page's image_path and as source_path;
// with_file_names_only collects both keys when it shortens an error text. For a rendered PDF page,
// page_number is the page's place in the PDF, not 1.
json image_payload(const DocumentMetadata& metadata, const config::OcrConfig& ocr, const fs::path& image,
                   std::uint32_t page_number) {
  json p = base_payload(metadata, ocr);
  p["pages"] = json::array({json{{"image_path", path_text(image)}, {"page_number", page_number}}});
  p["source_path"] = path_text(image);
  p["source_type"] = "image";
  return p;
}

// Integers and floating-point numbers are both accepted; null, strings and other types give no
// value rather than 0, so a missing confidence stays distinct from a low one.
std::optional<float> number_as_float(const json& v) {
  if (!v.is_number()) return std::nullopt;
  return static_cast<float>(v.get<double>());
}

// A worker's error text may name the files it was sent ("decode
// /home/u/scans/id.png: ..."): only their last component is passed on.
std::string with_file_names_only(std::string message, const json& payload) {
  std::vector<std::string> paths;
  // Tolerates a payload without the key: the whole-PDF request has no pages array, and only its
  // source_path is collected.
  auto take = [&](const json& object, const char* key) {
    if (object.is_object() && object.contains(key) && object[key].is_string())
      paths.push_back(object[key].get<std::string>());
  };
  take(payload, "source_path");
  if (payload.contains("pages") && payload["pages"].is_array())
    for (const json& page : payload["pages"]) take(page, "image_path");
  // Longest first, so that a path is not cut by one that is its prefix.
  std::sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const std::string& path : paths) {
    // An empty path would match at every position of the message.
    if (path.empty()) continue;
    const std::string name = security::path_basename_for_display(path);
    // The search resumes after the inserted name, not at its start. A path that is already a bare
    // name, such as "a.png", is replaced by itself, and searching again from the same place would
    // never end.
    for (std::size_t at = message.find(path); at != std::string::npos; at = message.find(path, at + name.size()))
      message.replace(at, path.size(), name);
  }
  return message;
}

// Also true for an empty list, so a result with no pages counts as having no text.
bool has_blank_text_only(const std::vector<Page>& pages) {
  return std::all_of(pages.begin(), pages.end(), [](const Page& p) { return orvek::text::trim(p.text).empty(); });
}

}  // namespace

namespace manager {

// Gives base plus per_page for each page, with base and pages raised to at least 1 and the result
// capped at 1800 seconds. With base 30, per_page 10 and 5 pages it is 80; with base 60, per_page
// 20 and 100 pages the sum of 2060 becomes 1800.
std::uint64_t ocr_timeout_seconds(std::uint64_t base, std::uint64_t per_page, std::uint32_t pages) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t b = std::max<std::uint64_t>(base, 1);
  const std::uint64_t p = std::max<std::uint64_t>(pages, 1);
  // Dividing first detects a product that would not fit; it saturates at the maximum instead of
  // wrapping round to a short timeout. The per_page test also keeps zero out of the division.
  const std::uint64_t product = per_page != 0 && p > kMax / per_page ? kMax : p * per_page;
  const std::uint64_t sum = product > kMax - b ? kMax : b + product;
  return std::min<std::uint64_t>(sum, 1800);
}

// Reads leniently: only a missing pages array or a reply without any text is an error. A field of
// the wrong type is skipped and its default stays, and an entry that is not an object still yields
// an empty page numbered 1.
std::expected<std::vector<Page>, DocumentError> parse_ocr_pages(const json& data) {
  if (!data.is_object() || !data.contains("pages") || !data["pages"].is_array()) {
    return std::unexpected(error(DocumentErrorKind::OcrFailed, "OCR response missing pages"));
  }
  std::vector<Page> pages;
  for (const json& entry : data["pages"]) {
    Page page;
    page.page_number = 1;
    if (entry.is_object()) {
      if (auto it = entry.find("page_number"); it != entry.end()) {
        if (it->is_number_unsigned())
          page.page_number = static_cast<std::uint32_t>(it->get<std::uint64_t>());
        else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
          page.page_number = static_cast<std::uint32_t>(it->get<std::int64_t>());
        }
      }
      if (auto it = entry.find("text"); it != entry.end() && it->is_string()) page.text = it->get<std::string>();
      if (auto it = entry.find("confidence"); it != entry.end()) page.confidence = number_as_float(*it);
      if (auto it = entry.find("source"); it != entry.end() && it->is_string()) page.source = it->get<std::string>();
      if (auto it = entry.find("blocks"); it != entry.end() && it->is_array()) {
        // Filled separately and assigned at the end, so a reply with a blocks array, even one
        // whose items are all skipped, gives an empty list, while a reply without one leaves the
        // field unset.
        std::vector<TextBlock> blocks;
        for (const json& b : *it) {
          if (!b.is_object()) continue;
          const auto text = b.find("text");
          const auto conf = b.find("confidence");
          const auto box = b.find("bbox");
          // A block needs its text, its confidence and a box of at least four numbers. One that
          // lacks any of these is dropped alone; the page and its other blocks stay.
          if (text == b.end() || !text->is_string() || conf == b.end() || !conf->is_number() || box == b.end() ||
              !box->is_array() || box->size() < 4) {
            continue;
          }
          TextBlock block;
          bool numbers = true;
          // Only the first four box values are read; further ones are ignored.
          for (std::size_t i = 0; i < 4; ++i) {
            const json& v = (*box)[i];
            if (!v.is_number())
              numbers = false;
            else
              block.bbox[i] = static_cast<float>(v.get<double>());
          }
          if (!numbers) continue;
          block.text = text->get<std::string>();
          block.confidence = static_cast<float>(conf->get<double>());
          blocks.push_back(std::move(block));
        }
        page.blocks = std::move(blocks);
      }
    }
    pages.push_back(std::move(page));
  }
  // An empty pages array ends here too, as NoTextFound rather than OcrFailed. extract_pdf_hybrid
  // relies on that kind to keep a blank page instead of failing the import.
  if (has_blank_text_only(pages)) {
    return std::unexpected(error(DocumentErrorKind::NoTextFound, "OCR produced no extractable text"));
  }
  return pages;
}

// The code decides first. The message is searched only when the code is not one of those listed,
// so OCR_FAILED with "PDF is password protected" still becomes a password request. Anything
// unmatched is OcrFailed with the message kept.
DocumentError map_ocr_error(std::string_view code, std::string_view message) {
  const std::string m(message);
  if (code == "OCR_DISABLED") return error(DocumentErrorKind::OcrDisabled, m);
  if (code == "INVALID_IMAGE") return error(DocumentErrorKind::InvalidImage, m);
  if (code == "NO_TEXT_FOUND") return error(DocumentErrorKind::NoTextFound, m);
  if (code == "INVALID_DOCUMENT") return error(DocumentErrorKind::InvalidDocument, m);
  if (code == "PASSWORD_REQUIRED") return DocumentError::password_required();
  if (code == "OCR_ENGINE_NOT_FOUND") return error(DocumentErrorKind::OcrEngineNotFound, m);
  // Lower case serves only the free-text password test; the marker words PASSWORD_REQUIRED and
  // NO_TEXT_FOUND are matched in exact case.
  const std::string lower = orvek::text::ascii_lower(m);
  if (m.find("PASSWORD_REQUIRED") != std::string::npos ||
      (lower.find("password") != std::string::npos && lower.find("protect") != std::string::npos)) {
    return DocumentError::password_required();
  }
  if (m.find("NO_TEXT_FOUND") != std::string::npos) return error(DocumentErrorKind::NoTextFound, m);
  return error(DocumentErrorKind::OcrFailed, m);
}

}  // namespace manager

// Three outcomes are kept apart: no reply at all, a reply that reports failure, and a success
// whose data still has to parse. page_count affects only the timeout, not the payload.
std::expected<std::vector<Page>, DocumentError> DocumentManager::call_ocr(RecognitionClient& client,
                                                                          const json& payload,
                                                                          std::uint32_t page_count) const {
  const auto timeout = std::chrono::seconds(
      manager::ocr_timeout_seconds(ocr_.timeout_seconds, ocr_.timeout_per_page_seconds, page_count));
  auto reply = client.ocr_process(payload, timeout);
  if (!reply) return std::unexpected(error(DocumentErrorKind::OcrFailed, reply.error()));
  if (reply->success) {
    if (!reply->data || reply->data->is_null())
      return std::unexpected(error(DocumentErrorKind::OcrFailed, "empty OCR response"));
    return manager::parse_ocr_pages(*reply->data);
  }
  // A failure without an error object gets a code and text that map_ocr_error turns into plain
  // OcrFailed.
  const std::string code = reply->error ? reply->error->code : "OCR_FAILED";
  const std::string message = reply->error ? with_file_names_only(reply->error->message, payload) : "OCR failed";
  return std::unexpected(manager::map_ocr_error(code, message));
}

// The configuration is checked before the client, so with recognition switched off the user is
// told that, not that the worker is missing.
std::expected<Document, DocumentError> DocumentManager::extract_image_via_ocr(const fs::path& image,
                                                                              const DocumentMetadata& metadata,
                                                                              const std::string& filename,
                                                                              RecognitionClient* client,
                                                                              EventSink* sink) {
  if (!ocr_.enabled) {
    return std::unexpected(error(DocumentErrorKind::OcrDisabled, "OCR is disabled; cannot import image documents"));
  }
  if (client == nullptr)
    return std::unexpected(error(DocumentErrorKind::OcrEngineNotFound, "OCR worker is not running"));
  manager::emit(sink, "document_extracting", ProgressEvent{15, "preprocessing", 1, 1, metadata.id, {}, filename});
  // Both events go out before the single blocking request, so progress stays at 40 until the reply
  // arrives.
  manager::emit(sink, "document_extracting", ProgressEvent{40, "ocr_processing", 1, 1, metadata.id, {}, filename});
  auto pages = call_ocr(*client, image_payload(metadata, ocr_, image, 1), 1);
  if (!pages) return std::unexpected(pages.error());
  // A cancellation made during the request takes effect here, before the completed event; a failed
  // request is reported as its own error first.
  if (cancelled()) return std::unexpected(DocumentError::cancelled());
  manager::emit(sink, "document_extracting", ProgressEvent{90, "finalizing", 1, 1, metadata.id, {}, filename});
  Document doc = Document::from_pages(metadata, std::move(*pages));
  emit_completed(sink, doc, filename);
  return doc;
}

// With host_rendering off, the worker handles the whole PDF and is always needed. With it on, a
// worker is needed only if some page lacks embedded text.
std::expected<Document, DocumentError> DocumentManager::extract_pdf_hybrid(const fs::path& pdf_path,
                                                                           const DocumentMetadata& metadata,
                                                                           const std::string& filename,
                                                                           RecognitionClient* client, EventSink* sink,
                                                                           bool host_rendering) {
  // Read once: every step below parses these bytes, not the file again.
  auto file = pdf::PdfFile::read(pdf_path, documents_.max_size_mb);
  if (!file) return std::unexpected(file.error());
  if (auto ok = pdf::reject_if_encrypted(*file); !ok) return std::unexpected(ok.error());
  auto event = [&](std::uint32_t progress, const char* stage, std::optional<std::uint32_t> current,
                   std::uint32_t total) {
    manager::emit(sink, "document_extracting",
                  ProgressEvent{progress, stage, current, total, metadata.id, {}, filename});
  };
  // Shared ending of both routes, called only after cancellation, page limit and text have been
  // checked, since it emits the completed event.
  auto finish = [&](std::vector<Page> pages) -> std::expected<Document, DocumentError> {
    const auto m = static_cast<std::uint32_t>(pages.size());
    event(90, "finalizing", m, m);
    Document doc = Document::from_pages(metadata, std::move(pages));
    emit_completed(sink, doc, filename);
    return doc;
  };

  if (!host_rendering) {
    if (client == nullptr)
      return std::unexpected(error(DocumentErrorKind::OcrEngineNotFound, "OCR worker is not running"));
    const std::uint32_t n = pdf::pdf_page_count(*file);
    if (auto ok = ensure_page_limit(n); !ok) return std::unexpected(ok.error());
    event(15, "preprocessing", std::nullopt, n);
    event(35, "ocr_processing", std::nullopt, n);
    json payload = base_payload(metadata, ocr_);
    payload["source_path"] = path_text(pdf_path);
    payload["source_type"] = "pdf";
    payload["use_embedded_text"] = true;
    auto pages = call_ocr(*client, payload, n);
    if (!pages) return std::unexpected(pages.error());
    if (cancelled()) return std::unexpected(DocumentError::cancelled());
    // The worker's page list need not match the count taken from the file, so the limit is applied
    // to the reply as well.
    if (auto ok = ensure_page_limit(static_cast<std::uint32_t>(pages->size())); !ok) return std::unexpected(ok.error());
    return finish(std::move(*pages));
  }

  auto inspection = pdf_ocr::inspect_pdf_pages(*file, true);
  if (!inspection) return std::unexpected(inspection.error());
  const std::uint32_t n = inspection->page_count;
  if (auto ok = ensure_page_limit(n); !ok) return std::unexpected(ok.error());
  event(15, "preprocessing", std::nullopt, n);
  std::vector<Page> pages;
  // One slot more than there are pages, so that the 1-based page number is the index; slot 0 is
  // unused.
  std::vector<bool> has_text(static_cast<std::size_t>(n) + 1, false);
  for (const auto& e : inspection->embedded) {
    pages.push_back(pdf_ocr::embedded_to_page(e, ocr_.output.include_confidence));
    // The bound keeps a page number beyond the count from writing past the end of has_text.
    if (e.page_number <= n) has_text[e.page_number] = true;
  }
  std::vector<std::uint32_t> needing;
  for (std::uint32_t i = 1; i <= n; ++i) {
    if (!has_text[i]) needing.push_back(i);
  }
  // With 3 pages and embedded text only on page 1, needing is {2, 3}. When it is empty, neither a
  // worker nor a temporary folder is required.
  if (!needing.empty()) {
    if (client == nullptr)
      return std::unexpected(error(DocumentErrorKind::OcrEngineNotFound, "OCR worker is not running"));
    event(35, "ocr_processing", std::nullopt, n);
    auto scratch = pdf_ocr::make_ocr_temp_dir();  // removed when this scope ends, however it ends
    if (!scratch) return std::unexpected(scratch.error());
    for (const std::uint32_t page_number : needing) {
      if (cancelled()) return std::unexpected(DocumentError::cancelled());
      const fs::path png = scratch->path() / fmt::format("page-{}.png", page_number);
      if (auto ok = pdf_ocr::render_page_png(*file, page_number, png); !ok) return std::unexpected(ok.error());
      // Each page is its own request with a one-page timeout, so a long PDF does not run into the
      // 1800-second cap as a whole.
      auto recognised = call_ocr(*client, image_payload(metadata, ocr_, png, page_number), 1);
      std::error_code ec;
      fs::remove(png, ec);  // whether or not recognition succeeded
      // A page on which recognition finds no text (a blank or "intentionally
      // blank" page) is an empty page of the document; the import fails
      // only when no page has text at all (below).
      if (!recognised && recognised.error().kind() == DocumentErrorKind::NoTextFound) {
        Page empty;
        empty.page_number = page_number;
        empty.source = "ocr";
        if (ocr_.output.include_blocks) empty.blocks = std::vector<TextBlock>{};
        recognised = std::vector<Page>{std::move(empty)};
      }
      if (!recognised) return std::unexpected(recognised.error());
      // The worker saw a single image, so the real page number is written over whatever it
      // returned. If it returned several entries, all of them get this number.
      for (Page& p : *recognised) {
        p.page_number = page_number;
        if (!p.source) p.source = "ocr";
        pages.push_back(std::move(p));
      }
      // Maps recognition onto 35 to 85, below the 90 of the final stage. Page 3 of 4 gives a share
      // of 37.5, floored to 37, so 72.
      const float share = 50.0f * static_cast<float>(page_number) / static_cast<float>(n);
      event(35 + static_cast<std::uint32_t>(std::floor(share)), "ocr_processing", page_number, n);
    }
  }
  // Embedded pages were added first and recognised ones after them, so the list is not in page
  // order yet. A stable sort keeps several entries for one page in the order the worker gave them.
  std::stable_sort(pages.begin(), pages.end(),
                   [](const Page& a, const Page& b) { return a.page_number < b.page_number; });
  if (cancelled()) return std::unexpected(DocumentError::cancelled());
  if (auto ok = ensure_page_limit(static_cast<std::uint32_t>(pages.size())); !ok) return std::unexpected(ok.error());
  // Blank pages were let through one at a time above, so the check for any text has to be made
  // again over the whole document.
  if (has_blank_text_only(pages)) {
    return std::unexpected(error(DocumentErrorKind::NoTextFound, "OCR produced no extractable text"));
  }
  return finish(std::move(pages));
}

}  // namespace orvek::documents
