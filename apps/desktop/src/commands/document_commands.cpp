// The document commands: picking files in the native open dialog, checking a
// path as an import would, importing one file with progress events, and
// stopping a running import; and the getters of the [documents] and
// [chunking] sections.
//
//   {"path": "/home/u/scan.png"} -> extract_document
//     events  document_loading 5, document_extracting 15/40/90, document_completed 100
//     answer  {"document_id": …, "metadata": {…}, "pages": [{"page_number": 1, …}]}
//   {"path": "/nope.txt"} -> rejected with {"error": "FILE_NOT_FOUND", "message": "nope.txt"}
//
// An import checks the path under the DocumentManager lock, starts the
// worker that serves recognition (zorvin or the Python engine) with no
// DocumentManager lock held, then holds that lock for the whole extraction,
// which runs on the blocking pool; imports therefore run one at a time.
// "cancel_document_extraction" sets the shared cancel flag without the lock.
// The entries at the end of this file join the command table (table.cpp).
// Tested by tests/commands/document_commands_test.cpp.
#include "groups.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "documents/documents.h"
#include "python/manager.h"
#include "security/path_security.h"
#include "sidecar/manager.h"
#include "worker/worker.h"

namespace orvek::commands {
namespace {

namespace fs = std::filesystem;
using documents::DocumentError;
using documents::DocumentErrorPayload;
using documents::ProgressEvent;

constexpr const char* kNoDocuments = "document service is not available";

Answer reject(const DocumentErrorPayload& payload) { return Answer::error_object(payload.to_json()); }

// Document events to the page; a failed delivery is the handle's matter.
class PageEvents final : public documents::EventSink {
 public:
  explicit PageEvents(AppHandle& app) : app_(app) {}
  void emit(std::string_view event, const ProgressEvent& payload) override {
    app_.emit(event, documents::to_json(payload));
  }

 private:
  AppHandle& app_;
};

// Recognition requests made from the extraction's blocking thread: each is
// sent on the runtime, and that thread waits for its reply.
class RuntimeRecognition final : public documents::RecognitionClient {
 public:
  RuntimeRecognition(std::shared_ptr<worker::WorkerClient> client, asio::any_io_executor executor)
      : client_(std::move(client)), executor_(std::move(executor)) {}

  std::expected<protocol::IpcResponse, std::string> ocr_process(const nlohmann::json& payload,
                                                                std::chrono::seconds timeout) override {
    const auto secs = static_cast<std::uint64_t>(std::max<std::chrono::seconds::rep>(timeout.count(), 1));
    try {
      auto reply =
          asio::co_spawn(executor_, client_->request_with_timeout("ocr_process", payload, secs), asio::use_future);
      return reply.get();
    } catch (const std::exception& err) {
      return std::unexpected(std::string(err.what()));
    }
  }

 private:
  std::shared_ptr<worker::WorkerClient> client_;
  asio::any_io_executor executor_;
};

// The path check of an import, under the DocumentManager lock (the file's
// metadata is read on the blocking pool). The canonical path, or the error.
asio::awaitable<std::expected<fs::path, DocumentError>> check_path(Context& ctx, const std::string& path) {
  auto manager = co_await ctx.state.documents->lock();
  const documents::DocumentManager& m = *manager;
  auto check = [&m, &path] { return m.validate(path); };
  auto checked = co_await runtime::run_blocking(std::move(check));
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  co_return std::move(checked->first);
}

// The worker that serves recognition, started when it does not run: zorvin
// (its manager's configuration refreshed first) or the Python engine.
asio::awaitable<std::expected<std::shared_ptr<worker::WorkerClient>, std::string>> recognition_worker(
    Context& ctx, bool zorvin_serves) {
  if (zorvin_serves) {
    auto native = co_await ctx.state.sidecar->lock();
    {
      auto c = co_await ctx.state.config->lock();
      native->config = *c;
    }
    auto started = co_await native->ensure_started();
    co_return std::move(started);
  }
  auto py = co_await ctx.state.python->lock();
  auto started = co_await py->ensure_started();
  co_return std::move(started);
}

asio::awaitable<Answer> pick_documents(Context& ctx, bool multiple) {
  if (!ctx.state.config) co_return Answer::error("configuration is not available");
  std::vector<std::string> extensions;
  {
    auto c = co_await ctx.state.config->lock();
    extensions = c->documents.allowed_extensions;
  }
  if (extensions.empty()) extensions = config::default_allowed_extensions();
  OpenDialogOptions options;
  options.multiple = multiple;
  options.filters.push_back(FileFilter{"Documents", std::move(extensions)});
  auto chosen = co_await open_dialog(ctx.app, std::move(options));
  if (multiple) co_return Answer::value(nlohmann::json(std::move(chosen)));
  if (chosen.empty()) co_return Answer::value(nlohmann::json(nullptr));
  co_return Answer::value(nlohmann::json(std::move(chosen.front())));
}

}  // namespace

asio::awaitable<Answer> select_document(Context& ctx, const Args&) { co_return co_await pick_documents(ctx, false); }

asio::awaitable<Answer> select_multiple_documents(Context& ctx, const Args&) {
  co_return co_await pick_documents(ctx, true);
}

asio::awaitable<Answer> validate_document_path(Context& ctx, const Args& args) {
  if (!ctx.state.documents) co_return Answer::error(kNoDocuments);
  const std::string path = args.text("path").value_or("");
  auto checked = co_await check_path(ctx, path);
  if (!checked) co_return reject(DocumentErrorPayload::from(checked.error()));
  co_return Answer::value(nlohmann::json(nullptr));
}

asio::awaitable<Answer> extract_document(Context& ctx, const Args& args) {
  if (!ctx.state.documents || !ctx.state.config || !ctx.state.python || !ctx.state.sidecar)
    co_return Answer::error(kNoDocuments);
  const std::string path = args.text("path").value_or("");

  // The pre-check: a refusal here sends no event. Every later step works on
  // the canonical path.
  auto checked = co_await check_path(ctx, path);
  if (!checked) co_return reject(DocumentErrorPayload::from(checked.error()));
  const fs::path canonical = std::move(*checked);

  bool needs_worker = false;
  {
    auto manager = co_await ctx.state.documents->lock();
    needs_worker = manager->extraction_needs_worker(canonical);
  }
  const std::string extension = security::path_extension_lower(canonical);
  const bool image_or_pdf = documents::manager::is_image_extension(extension) || extension == "pdf";
  bool zorvin_serves = false;
  {
    auto c = co_await ctx.state.config->lock();
    zorvin_serves = c->zorvin.enabled && c->zorvin.ocr == config::SidecarBackend::Native && image_or_pdf;
  }

  PageEvents events(ctx.app);
  std::optional<RuntimeRecognition> recognition;
  if (needs_worker) {
    auto started = co_await recognition_worker(ctx, zorvin_serves);
    if (!started) {
      // The start's own text goes to the log only.
      spdlog::warn("recognition worker not started: {}", started.error());
      events.emit("document_failed", ProgressEvent{0,
                                                   "failed",
                                                   {},
                                                   {},
                                                   {},
                                                   std::string("OCR_ENGINE_NOT_FOUND"),
                                                   documents::manager::display_filename(canonical.native())});
      co_return reject(DocumentErrorPayload{"OCR_ENGINE_NOT_FOUND", "OCR engine is unavailable"});
    }
    auto executor = co_await asio::this_coro::executor;
    recognition.emplace(std::move(*started), std::move(executor));
  }

  // The extraction run holds the DocumentManager lock to its last event.
  auto manager = co_await ctx.state.documents->lock();
  documents::DocumentManager& m = *manager;
  documents::RecognitionClient* client = recognition ? &*recognition : nullptr;
  auto run = [&] { return m.extract_path(canonical.native(), client, &events, zorvin_serves); };
  auto result = co_await runtime::run_blocking(std::move(run));
  manager.release();
  if (!result) co_return reject(result.error());
  co_return Answer::value(documents::to_json(*result));
}

asio::awaitable<Answer> cancel_document_extraction(Context& ctx, const Args&) {
  std::shared_ptr<std::atomic<bool>> flag = ctx.state.document_cancel;
  if (!flag) co_return Answer::error(kNoDocuments);
  flag->store(true);
  co_return Answer::value(nlohmann::json(nullptr));
}

asio::awaitable<Answer> get_documents_config(Context& ctx, const Args&) {
  if (!ctx.state.config) co_return Answer::error("configuration is not available");
  auto c = co_await ctx.state.config->lock();
  co_return Answer::raw_value(c->documents.body());
}

asio::awaitable<Answer> get_chunking_config(Context& ctx, const Args&) {
  if (!ctx.state.config) co_return Answer::error("configuration is not available");
  auto c = co_await ctx.state.config->lock();
  co_return Answer::raw_value(c->chunking.body());
}

// The entries of this group, in the handler's order.
namespace {

using T = ArgType;
constexpr std::uint8_t PNC = kPython | kSidecar | kConfig;

constexpr ArgSpec kPath[] = {{"path", T::Text}};

const CommandEntry kDocumentCommands[] = {
    {43, "get_chunking_config", kConfig, {}, get_chunking_config, "ChunkingConfig"},
    {44, "cancel_document_extraction", kDocuments, {}, cancel_document_extraction, "null"},
    {45, "get_documents_config", kConfig, {}, get_documents_config, "DocumentsConfig"},
    {46, "validate_document_path", kDocuments, kPath, validate_document_path, "null"},
    {47, "extract_document", kApp | kDocuments | PNC, kPath, extract_document, "Document"},
    {48, "select_multiple_documents", kApp | kConfig, {}, select_multiple_documents, "string[]"},
    {49, "select_document", kApp | kConfig, {}, select_document, "string | null"},
};
static_assert(std::size(kDocumentCommands) == kDocumentCommandCount);

}  // namespace

std::span<const CommandEntry> document_commands() { return kDocumentCommands; }

}  // namespace orvek::commands
