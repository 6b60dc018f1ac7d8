// One GET into a file through a write buffer, and one model file download
// with it: ".part" file, buffered writes, rename.
// Tested by tests/models/download_test.cpp.
#include <system_error>

#include <fmt/format.h>

#include "models/download.h"
#include "models/file_writer.h"
#include "models/http.h"
#include "models/settings.h"
#include "models/util.h"

namespace fs = std::filesystem;

namespace orvek::models {
namespace {

// Downloads one file over HTTP so that the destination name appears only after a complete transfer
// that passed its check. download_url() makes the client, and fetch_to_file() streams the body
// into a ".part" file beside the destination; then the optional check runs on that file and a
// rename puts it in place. Progress goes to the context's sink as small JSON events. The order of
// fetch, check and rename must stay, since other code takes a file under its final name as
// finished.
constexpr long kDownloadTimeoutSeconds = 3600;
constexpr std::size_t kWriteBuffer = 8192;
constexpr std::uint64_t kProgressStep = 8ull * 1024 * 1024;

// "model.onnx" becomes "model.onnx.part", and "LICENSE", which has no extension, becomes
// "LICENSE.download.part". The file stays in the destination's folder, so the final rename does
// not cross file systems.
fs::path part_path(const fs::path& destination) {
  fs::path tmp = destination;
  const std::string ext = destination.extension().string();
  if (ext.size() > 1 && orvek::text::is_valid_utf8(ext))
    tmp.replace_extension(ext + ".part");
  else
    tmp.replace_extension(".download.part");
  return tmp;
}

std::string trim_chars(std::string_view s, char c, bool leading, bool trailing) {
  while (leading && !s.empty() && s.front() == c) s.remove_prefix(1);
  while (trailing && !s.empty() && s.back() == c) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// Does nothing without a sink. Both texts go through the JSON string writer because labels and
// addresses may hold quotes or other characters that need escaping.
void emit_progress(const DownloadContext& ctx, std::string_view stage, std::string_view message) {
  if (!ctx.sink) return;
  std::string payload = "{\"message\":";
  protocol::append_json_string(payload, message);
  payload += ",\"stage\":";
  protocol::append_json_string(payload, stage);
  payload += '}';
  ctx.sink("models_download_progress", payload);
}

// Outer slashes are cut so that joining gives no double ones: "/org/name/" and "/model.onnx" end
// in "org/name/resolve/main/model.onnx". A trailing slash on the file is kept.
std::string hf_resolve_url(std::string_view repo_id, std::string_view file) {
  return fmt::format("{}/{}/resolve/main/{}", provision_settings().model_hub_base, trim_chars(repo_id, '/', true, true),
                     trim_chars(file, '/', true, false));
}

// An HTTP answer that is not ok comes back as a normal head and not as an error, so callers must
// test ok() themselves. In that case no file is created.
std::expected<HttpHead, Error> fetch_to_file(HttpClient& client, const std::string& address, const fs::path& file,
                                             const FetchToFile& how) {
  detail::BufferedFile out(how.write_buffer);
  std::optional<Error> failure;  // set by a callback that stopped the transfer
  std::uint64_t total = 0;
  std::uint64_t received = 0;
  bool opened = false;

  auto on_head = [&](const HttpHead& head) {
    if (!head.ok()) return false;
    // Stays 0 when neither the server nor the caller knows the size; download_url() then reports
    // no byte counts.
    total = head.content_length.value_or(how.size_hint);
    if (file.has_parent_path()) {
      if (auto ok = detail::create_dirs(file.parent_path()); !ok) {
        failure = std::move(ok.error());
        return false;
      }
    }
    if (auto ok = out.create(file); !ok) {
      failure = std::move(ok.error());
      return false;
    }
    opened = true;
    return true;
  };
  auto on_chunk = [&](std::string_view chunk) {
    if (auto ok = out.write(chunk); !ok) {
      failure = std::move(ok.error());
      return false;
    }
    received += chunk.size();
    if (how.on_progress) how.on_progress(received, total, chunk.size());
    return true;
  };

  auto head = client.get(address, {}, on_head, on_chunk);
  // Looked at first: when a callback stopped the transfer, its own reason (a full disk, say) tells
  // more than the client's report of an aborted request.
  if (failure) return std::unexpected(std::move(*failure));
  if (!head) {
    switch (head.error().kind) {
      case HttpFailure::Kind::Transport:
        return std::unexpected(transfer_error(fmt::format("failed downloading {}", address), head.error()));
      case HttpFailure::Kind::Body:
        return std::unexpected(transfer_error("download stream error", head.error()));
      default:
        return std::unexpected(Error(head.error().message));
    }
  }
  if (!head->ok()) return *head;
  if (!opened) {  // an answer without a body callback: still make the (empty) file
    if (!on_head(*head)) return std::unexpected(failure ? std::move(*failure) : Error("download failed"));
  }
  // Data may still sit in the write buffer, so the file counts as complete only once this has
  // succeeded.
  if (auto ok = out.finish(); !ok) return std::unexpected(std::move(ok.error()));
  return *head;
}

std::expected<void, Error> download_url(const DownloadContext& ctx, const std::string& address,
                                        const fs::path& destination, std::string_view label, const PartCheck& check) {
  HttpClient::Options options;
  options.timeout_seconds = kDownloadTimeoutSeconds;
  options.hub_token = true;
  options.cancel = ctx.cancel;
  auto client = HttpClient::create(options);
  if (!client) return std::unexpected(std::move(client.error()));

  emit_progress(ctx, "downloading", fmt::format("Downloading {}…", label));

  const fs::path part = part_path(destination);
  FetchToFile how;
  how.write_buffer = kWriteBuffer;
  how.on_progress = [&](std::uint64_t received, std::uint64_t total, std::size_t chunk) {
    // True when this chunk crossed a multiple of 8 MiB (8388608 bytes). With chunks of 16384,
    // reaching 8400000 leaves a remainder of 11392, below the chunk size, so an event is sent; the
    // next chunk leaves 27776 and stays silent.
    if (total != 0 && received % kProgressStep < chunk)
      emit_progress(ctx, "downloading", fmt::format("{}: {}/{} bytes", label, received, total));
  };
  auto head = fetch_to_file(*client, address, part, how);
  if (!head) return std::unexpected(std::move(head.error()));
  if (!head->ok()) return std::unexpected(Error(fmt::format("download HTTP {} for {}", head->status_text(), address)));
  std::error_code ec;
  if (check) {
    // A refused download removes the ".part" file and also whatever stood at the destination, so
    // no model file is left under the final name after a failed check.
    if (auto ok = check(part); !ok) {
      fs::remove(part, ec);
      fs::remove(destination, ec);
      return std::unexpected(std::move(ok.error()));
    }
  }
  // Replaces an existing destination in one step, so a reader sees either the old file or the new
  // one.
  fs::rename(part, destination, ec);
  if (ec)
    return std::unexpected(detail::os_failure(ec).with_context(fmt::format("move {}", detail::path_text(destination))));
  return {};
}

}  // namespace orvek::models
