// Model downloads: where the models directory is, and the SHA-256 test of
// downloaded engine archives and model files.
//
//   auto dir = orvek::models::resolve_models_directory(config);
//   if (auto ok = orvek::models::verify_sha256(path, pin); !ok)
//     return std::unexpected(std::move(ok.error()));
//
// The file is read as a stream (never whole in memory) and never changed.
// Failure texts, with {name} the path's last component (or "archive" when
// that is not valid UTF-8):
//   "SHA-256 digest is empty; refusing to install unverified archive {name}"
//   "SHA-256 digest is not a valid 64-char hex string"
//   "SHA-256 mismatch for {name}: expected {trimmed expected}, got {computed}"
//   "cannot open {name}: {reason}" / "cannot read {name}: {reason}"
// Safe to call from any thread. Tested by tests/models/digest_test.cpp,
// tests/models/models_dir_test.cpp, download_test.cpp and ensure_test.cpp.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "models/error.h"
#include "models/events.h"
#include "models/http.h"
#include "orvek/protocol/protocol.h"

namespace orvek::models {

// The models directory, in this order: $ORVEK_MODELS__DIRECTORY, else
// $MODEL_PATH (trimmed; a blank ORVEK_MODELS__DIRECTORY skips MODEL_PATH);
// an absolute models.directory; the application root joined with it when
// that holds registry.json, ocr/ or gliner/; the data models directory when
// it holds one of those; else the application-root candidate. Never fails,
// creates nothing.
[[nodiscard]] std::filesystem::path resolve_models_directory(const config::AppConfig& config);

// Checks the file's SHA-256 against `expected` (64 hex digits in either
// case, white space around them ignored).
[[nodiscard]] std::expected<void, Error> verify_sha256(const std::filesystem::path& file, std::string_view expected);
// The same, with `name` shown in the texts in place of the file's own name
// (a ".part" file tested for its final name).
[[nodiscard]] std::expected<void, Error> verify_sha256(const std::filesystem::path& file, std::string_view expected,
                                                       std::string_view name);
// The first two tests of verify_sha256 alone, made before anything is
// fetched: the empty-digest or the malformed-digest text, or none.
[[nodiscard]] std::optional<Error> digest_text_error(std::string_view expected, std::string_view name);

// Where one run reports to and what stops it.
struct DownloadContext {
  EventSink sink;                             // "models_download_progress"; none: no events
  const std::atomic<bool>* cancel = nullptr;  // raised: the running transfer fails "download cancelled"
};

// Makes sure the requested models ("ocr", "gliner", "slm"; default "ocr",
// "gliner"; names lower-cased) are present under the models directory with
// their pinned digests, downloading what is missing or wrong. Answers as a
// worker's "models_ensure" would: success unless a model FAILED, data
// {models: [{detail,name,state}], models_directory}. Never fails. Blocking:
// run it off the async runtime. Runs are serialised process-wide.
[[nodiscard]] protocol::IpcResponse ensure_models_host(const std::optional<std::vector<std::string>>& names,
                                                       const config::AppConfig& config, const DownloadContext& ctx);

// How fetch_to_file writes and reports.
struct FetchToFile {
  std::size_t write_buffer = 8192;  // bytes; larger chunks go straight to the file
  std::uint64_t size_hint = 0;      // the total reported when the answer gives no length
  // After each chunk written: the bytes so far, the total, the chunk's size.
  std::function<void(std::uint64_t received, std::uint64_t total, std::size_t chunk)> on_progress;
};

// GETs `address` with `client` into `file` (its folder made first, the file
// made afresh). Returns the final answer's head; for one outside 2xx nothing
// is written, and the caller words the failure. Failure texts: "failed
// downloading {address}: {cause}" (no answer: a connection or TLS text, a
// stall, "too many redirects"), "download stream error: {cause}" (the body
// broke off or stalled), the transfer's own text (a refused redirect,
// "download cancelled"), the system's text for the folder or the file. A
// file begun stays after a failed transfer.
[[nodiscard]] std::expected<HttpHead, Error> fetch_to_file(HttpClient& client, const std::string& address,
                                                           const std::filesystem::path& file, const FetchToFile& how);

// Tests a finished ".part" file before it is moved to its name.
using PartCheck = std::function<std::expected<void, Error>(const std::filesystem::path& part)>;

// GETs `address` to `destination` through "<destination>.part" and a rename,
// with "Downloading {label}…" and one "{label}: {n}/{total} bytes" message
// per 8 MiB crossed (when the size is known). Outermost failure texts:
// "failed downloading {address}: {cause}", "download HTTP {status} for
// {address}", "download stream error: {cause}" (the transfer's own text,
// also the root cause: "stalled: under 1 KiB/s for 60 s", "too many
// redirects", the library's connection or TLS text), "move {destination}", "download
// cancelled", the client's or the system's text. The ".part" file stays
// after a failed transfer. With `check`, the finished ".part" file is tested
// first: when the check fails, both it and whatever lies at `destination`
// are removed and the check's error is returned, so nothing untested ever
// sits under the destination's name.
[[nodiscard]] std::expected<void, Error> download_url(const DownloadContext& ctx, const std::string& address,
                                                      const std::filesystem::path& destination, std::string_view label,
                                                      const PartCheck& check = {});

// <hub base>/<repo id without outer "/">/resolve/main/<file without leading "/">.
[[nodiscard]] std::string hf_resolve_url(std::string_view repo_id, std::string_view file);

// Sends {"message","stage"} as "models_download_progress" when a sink is set.
void emit_progress(const DownloadContext& ctx, std::string_view stage, std::string_view message);

// The reply of a run that cannot start: MODELS_ENSURE_FAILED with `message`.
[[nodiscard]] protocol::IpcResponse error_response(std::string message);

// The file's SHA-256 as 64 lower-case hex digits.
[[nodiscard]] std::expected<std::string, Error> sha256_file(const std::filesystem::path& file);

// The name shown for `file` in failure texts.
[[nodiscard]] std::string display_name(const std::filesystem::path& file);

}  // namespace orvek::models
