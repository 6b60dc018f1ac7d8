// The document manager: the import service behind "extract_document",
// "validate_document_path" and "cancel_document_extraction".
//
//   DocumentManager manager(config.documents, config.ocr);
//   auto cancel = manager.cancel_flag();          // set from anywhere, no lock
//   // the whole flow, for callers that hold no lock of their own:
//   auto doc = manager::import_document(manager, "/home/u/scan.pdf", &sink, starter, zorvin_serves_ocr);
//
// The application keeps the manager behind its own asynchronous lock and
// runs the flow's steps in this order: under the lock, `prepare_import`
// (path check, whether a worker is needed); without it, start the worker;
// under the lock again, `extract_path`. Every step blocks (file reading,
// rendering, waiting for recognition replies): run it on a thread meant for
// blocking work, never on the asynchronous runtime's own threads.
// One extraction at a time per manager; `cancel_flag` is thread-safe.
// Tested by tests/documents/manager_test.cpp and import_zorvin_test.cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_config.h"
#include "documents/errors.h"
#include "documents/metadata.h"
#include "orvek/protocol/protocol.h"

namespace orvek::documents {

// Sends "ocr_process" requests to the worker that serves recognition.
class RecognitionClient {
 public:
  virtual ~RecognitionClient() = default;
  // One request with `payload`, answered within `timeout`: the worker's
  // reply, or the client's error text (not written, timed out, worker gone).
  [[nodiscard]] virtual std::expected<protocol::IpcResponse, std::string> ocr_process(const nlohmann::json& payload,
                                                                                      std::chrono::seconds timeout) = 0;
};

// Where progress events go (the window, once the shell connects it).
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Delivery failures are the sink's own matter; the import never waits on them.
  virtual void emit(std::string_view event, const ProgressEvent& payload) = 0;
};

// Starts the worker that serves recognition: `zorvin` when `native`, else
// the Python engine. The client, or the start error's text.
class WorkerStarter {
 public:
  virtual ~WorkerStarter() = default;
  [[nodiscard]] virtual std::expected<std::shared_ptr<RecognitionClient>, std::string> start_recognition_worker(
      bool native) = 0;
};

class DocumentManager {
 public:
  DocumentManager(config::DocumentsConfig documents, config::OcrConfig ocr);

  // The second handle to the cancel flag, for the cancel command.
  [[nodiscard]] std::shared_ptr<std::atomic<bool>> cancel_flag() const { return cancel_; }
  // The settings commands replace these in place.
  void set_ocr_settings(config::OcrConfig ocr) { ocr_ = std::move(ocr); }
  void set_documents_settings(config::DocumentsConfig documents) { documents_ = std::move(documents); }
  [[nodiscard]] const config::OcrConfig& ocr_settings() const { return ocr_; }

  // The path checked and its metadata: FILE_NOT_FOUND, INVALID_DOCUMENT,
  // PERMISSION_DENIED, UNSUPPORTED_FORMAT, FILE_TOO_LARGE or IO_ERROR.
  [[nodiscard]] std::expected<std::pair<std::filesystem::path, DocumentMetadata>, DocumentError> validate(
      std::string_view path) const;
  // INVALID_DOCUMENT "document has {} pages; limit is {}" above max_pages.
  [[nodiscard]] std::expected<void, DocumentError> ensure_page_limit(std::uint32_t pages) const;
  // Images and PDFs while recognition is on.
  [[nodiscard]] bool extraction_needs_worker(const std::filesystem::path& path) const;

  // Steps 6 onwards of the import: clears the cancel flag, emits
  // "document_loading", checks the path again and extracts; on failure emits
  // "document_failed" and answers the payload.
  [[nodiscard]] std::expected<Document, DocumentErrorPayload> extract_path(std::string_view path,
                                                                           RecognitionClient* client, EventSink* sink,
                                                                           bool zorvin_serves_recognition);

  // The PDF path while recognition is on (host rendering when `zorvin`
  // serves recognition, else the whole file in one request).
  [[nodiscard]] std::expected<Document, DocumentError> extract_pdf_hybrid(const std::filesystem::path& pdf,
                                                                          const DocumentMetadata& metadata,
                                                                          const std::string& filename,
                                                                          RecognitionClient* client, EventSink* sink,
                                                                          bool host_rendering);
  [[nodiscard]] std::expected<Document, DocumentError> extract_image_via_ocr(const std::filesystem::path& image,
                                                                             const DocumentMetadata& metadata,
                                                                             const std::string& filename,
                                                                             RecognitionClient* client,
                                                                             EventSink* sink);
  // One "ocr_process" request and its reply turned into pages.
  [[nodiscard]] std::expected<std::vector<Page>, DocumentError> call_ocr(RecognitionClient& client,
                                                                         const nlohmann::json& payload,
                                                                         std::uint32_t page_count) const;

  void emit_completed(EventSink* sink, const Document& document, const std::string& filename) const;

 private:
  [[nodiscard]] bool cancelled() const { return cancel_->load(); }

  config::DocumentsConfig documents_;
  config::OcrConfig ocr_;
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
};

namespace manager {

// Steps 1 and 2 of the import: the checked path's error, or what the
// worker start needs to know.
struct ImportPlan {
  bool needs_worker = false;
  bool image_or_pdf = false;
};
[[nodiscard]] std::expected<ImportPlan, DocumentErrorPayload> prepare_import(const DocumentManager& manager,
                                                                             std::string_view path);

// The whole flow without any lock of the caller's. `zorvin_serves` is the
// configuration's answer: `zorvin` enabled and its ocr capability "native".
[[nodiscard]] std::expected<Document, DocumentErrorPayload> import_document(DocumentManager& manager,
                                                                            std::string_view path, EventSink* sink,
                                                                            WorkerStarter& starter, bool zorvin_serves);

void emit(EventSink* sink, std::string_view event, const ProgressEvent& payload);
[[nodiscard]] std::expected<std::vector<Page>, DocumentError> parse_ocr_pages(const nlohmann::json& data);
[[nodiscard]] DocumentError map_ocr_error(std::string_view code, std::string_view message);
// min(max(B, 1) + max(P, 1) * S, 1800) seconds, saturating.
[[nodiscard]] std::uint64_t ocr_timeout_seconds(std::uint64_t base, std::uint64_t per_page, std::uint32_t pages);
// The name shown in events: the last component of the path as given when it
// is valid UTF-8, else nothing.
[[nodiscard]] std::optional<std::string> display_filename(std::string_view path);
// "png", "jpg", "jpeg", "tif", "tiff", "bmp".
[[nodiscard]] bool is_image_extension(std::string_view lower_extension);

}  // namespace manager
}  // namespace orvek::documents
