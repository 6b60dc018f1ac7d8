// Making sure the model files are present and match their pins.
// Tested by tests/models/ensure_test.cpp.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <functional>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "manifests.h"
#include "models/download.h"
#include "models/log.h"
#include "models/registry.h"
#include "models/run_lock.h"
#include "models/util.h"

namespace fs = std::filesystem;

namespace orvek::models {
namespace {

using protocol::Json;

// Brings the wanted models onto disk, downloads what is absent or does not match its pin, and
// reports the outcome for each model. ensure_models_host() finds the models directory, loads the
// registry and hands each name to the function for that model. These functions decide which files
// may stay and pass the others to fetch_model_file(), which holds a lock between processes and one
// within the process during the transfer. A failure of one model becomes its ModelResult and does
// not stop the others; a failure of the directory or the registry ends the run.
constexpr std::string_view kErrorCode = "MODELS_ENSURE_FAILED";
// Asked for in this order when there is no usable GLiNER manifest. Only model.onnx and
// tokenizer.json are required; a failure of another file is logged and passed over.
constexpr std::string_view kHubFiles[] = {
    "model.onnx",         "tokenizer.json", "tokenizer_config.json", "special_tokens_map.json", "added_tokens.json",
    "gliner_config.json", "spm.model"};

// The state is "AVAILABLE" or "FAILED". ensure_models_host() compares against that exact text to
// decide the overall success, so the spelling must match there.
struct ModelResult {
  std::string name;
  std::string state;
  std::string detail;
};

ModelResult failed(std::string_view name, std::string detail) {
  return {std::string(name), "FAILED", std::move(detail)};
}
ModelResult available(std::string_view name, std::string detail) {
  return {std::string(name), "AVAILABLE", std::move(detail)};
}

// The root locale keeps the result the same for every user. Under Turkish rules "GLINER" would get
// a dotless i and no longer equal "gliner".
std::string unicode_lower(const std::string& name) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(name);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// The file's size, or none when it cannot be read.
std::optional<std::uint64_t> size_of(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  return n;
}

// Every failure counts as "no": a mismatch, a malformed digest and a file that cannot be read
// alike. Callers then fetch the file again.
bool digest_ok(const fs::path& p, std::string_view sha) { return verify_sha256(p, sha).has_value(); }

bool nonempty(const std::optional<std::string>& s) { return s && !s->empty(); }

// Where a model is downloaded, in the models folder it is downloaded into.
struct ModelPlace {
  // A reference, so a ModelPlace must not outlive the path it was made from; the callers here
  // build it as a temporary for a single call.
  const fs::path& models_dir;
  std::string_view model;  // "ocr", "gliner", "slm"
};

// Downloads one model file while holding the model's file lock (runs of
// other processes on the same models folder wait: each writes the file's
// ".part") and the process-wide model-file lock; `present`, asked once both
// are held, skips a file another run has just put in place.
std::expected<void, Error> fetch_model_file(const DownloadContext& ctx, const ModelPlace& place, const std::string& url,
                                            const fs::path& dest, std::string_view label, const PartCheck& check,
                                            const std::function<bool()>& present) {
  // For "ocr" the lock file is ".ocr.lock" in the models folder, so different models do not block
  // each other between processes. It is taken before the mutex, and both are held until the
  // download has been checked and renamed.
  auto between_processes = detail::FileLock::take(place.models_dir / fmt::format(".{}.lock", place.model), ctx.cancel);
  if (!between_processes) return std::unexpected(std::move(between_processes.error()));
  std::lock_guard held(detail::model_file_lock());
  // An empty function means that nothing is asked and the download always runs.
  if (present && present()) return {};
  return download_url(ctx, url, dest, label, check);
}

// The closure copies the digest and the name, so it does not depend on the caller's views. The
// name is the destination's, which keeps ".part" out of the messages.
PartCheck digest_check(std::string_view sha, const fs::path& dest) {
  return [sha = std::string(sha), name = display_name(dest)](const fs::path& part) {
    return verify_sha256(part, sha, name);
  };
}

// Stops at the first file that fails. Files already fetched stay in place, and the next run passes
// over them because their digests match.
ModelResult ensure_ocr(const DownloadContext& ctx, const fs::path& models_dir) {
  const fs::path dir = models_dir / "ocr";
  auto manifest = load_ocr_manifest(models_dir);
  if (!manifest) return failed("ocr", manifest.error().message());
  for (const auto& f : manifest->files) {
    // The name comes from the manifest and is joined to a path, so it has to be a plain file name
    // or it could lead out of the folder.
    if (!detail::is_plain_file_name(f.name))
      return failed("ocr", fmt::format("unsafe file name in manifest: {}", f.name));
    const fs::path dest = dir / f.name;
    // A digest that could never pass refuses the file before any transfer.
    if (auto bad = digest_text_error(f.sha256, display_name(dest))) return failed("ocr", bad->message());
    // Asked twice: here without a lock, to skip the common case quickly, and again by
    // fetch_model_file() once the locks are held.
    auto present = [&] { return detail::is_file(dest) && digest_ok(dest, f.sha256); };
    if (present()) continue;
    if (auto ok =
            fetch_model_file(ctx, {models_dir, "ocr"}, f.url, dest, f.name, digest_check(f.sha256, dest), present);
        !ok)
      return failed("ocr", ok.error().message());
  }
  return available("ocr", "OCR ONNX packs ready");
}

// Works in three steps: return early when everything is in place, fetch from the manifest or else
// from the hub, then test the result on disk whichever route was taken. The registry's digest has
// the last word on model.onnx in each step.
ModelResult ensure_gliner(const DownloadContext& ctx, const fs::path& models_dir, const RegistryEntry& entry) {
  if (!nonempty(entry.sha256)) return failed("gliner", "registry missing sha256 (fail-closed)");
  const std::string& sha = *entry.sha256;
  auto dir = entry_directory(models_dir, entry.path);
  if (!dir) return failed("gliner", dir.error().message());
  const fs::path model = *dir / "model.onnx";
  // A registry size of 0 means the same as no size: any length is accepted.
  const std::optional<std::uint64_t> entry_size =
      entry.size_bytes && *entry.size_bytes != 0 ? entry.size_bytes : std::nullopt;
  // With a wanted size, an unreadable file fails too, because size_of() then returns no value and
  // that never equals a number.
  auto size_ok = [](const fs::path& p, std::optional<std::uint64_t> want) { return !want || size_of(p) == want; };

  if (detail::is_file(model) && digest_ok(model, sha) && size_ok(model, entry_size) &&
      detail::is_file(*dir / "tokenizer.json"))
    return available("gliner", "GLiNER already present");

  bool manifest_route = false;
  auto manifest = load_gliner_manifest(models_dir);
  // A manifest that fails to load and one with an empty list are treated alike: both lead to the
  // hub route below.
  if (manifest && !manifest->files.empty()) {
    manifest_route = true;
    for (const auto& f : manifest->files) {
      const bool required = f.name == "model.onnx" || f.name == "tokenizer.json";
      if (!detail::is_plain_file_name(f.name)) {
        if (required) return failed("gliner", fmt::format("unsafe file name in manifest: {}", f.name));
        detail::log_event(detail::kDownloadTarget, spdlog::level::warn, "optional GLiNER CDN file skipped",
                          {{"error", fmt::format("unsafe file name in manifest: {}", f.name)}, {"file", f.name}});
        continue;
      }
      const fs::path dest = *dir / f.name;
      // Decides whether an existing file may be kept. For model.onnx the manifest's size comes
      // first: unset falls back to the registry's size, 0 accepts any length, and 1000 demands
      // exactly 1000 bytes. Other files are judged by digest alone.
      auto stays = [&] {
        if (!detail::is_file(dest)) return false;
        if (f.name != "model.onnx") return digest_ok(dest, f.sha256);
        if (!digest_ok(dest, f.sha256)) return false;
        if (!f.size_bytes) return size_ok(dest, entry_size);
        return *f.size_bytes == 0 || size_of(dest) == *f.size_bytes;
      };
      if (detail::is_file(dest)) {
        if (stays()) continue;
        // The stale file goes before the transfer, so a failed download leaves the name absent and
        // not pointing at old content.
        remove_quietly(dest);
      }
      // The file's own digest, and for the model also the registry's, are
      // tested before the file takes its name.
      bool mismatch = false;
      auto check = [&](const fs::path& part) -> std::expected<void, Error> {
        if (!f.sha256.empty() && !digest_ok(part, f.sha256)) {
          mismatch = true;
          return std::unexpected(Error(fmt::format("{} sha256 mismatch after CDN download", f.name)));
        }
        // The model must also match the registry, so a manifest that pins a different model.onnx
        // cannot bring it in.
        if (f.name == "model.onnx") return verify_sha256(part, sha, "model.onnx");
        return {};
      };
      if (auto ok = fetch_model_file(ctx, {models_dir, "gliner"}, f.url, dest, fmt::format("gliner/{}", f.name), check,
                                     stays);
          !ok) {
        if (required) return failed("gliner", ok.error().message());
        // The flag set in the check separates a digest mismatch from other failures; only the
        // others are logged here.
        if (!mismatch)
          detail::log_event(detail::kDownloadTarget, spdlog::level::warn, "optional GLiNER CDN file skipped",
                            {{"error", ok.error().message()}, {"file", f.name}});
        continue;
      }
    }
  } else {
    if (!nonempty(entry.hf_id)) return failed("gliner", "gliner_manifest.json missing and registry has no hf_id");
    detail::log_event(detail::kDownloadTarget, spdlog::level::warn,
                      fmt::format("gliner_manifest.json missing; falling back to Hugging Face {}", *entry.hf_id));
    for (std::string_view name : kHubFiles) {
      const bool required = name == "model.onnx" || name == "tokenizer.json";
      const fs::path dest = *dir / std::string(name);
      if (detail::is_file(dest)) {
        // Other files that exist are kept as they are, since the registry's digest covers only the
        // model.
        if (name != "model.onnx") continue;
        if (!digest_ok(dest, sha)) {
          // Only a wrong digest removes the file at once. With a right digest but a wrong size it
          // stays until the new download is renamed over it.
          remove_quietly(dest);
        } else if (size_ok(dest, entry_size)) {
          continue;
        }
      }
      // For the other files the check is empty, and download_url() then goes straight to the
      // rename.
      const PartCheck check = name == "model.onnx" ? digest_check(sha, dest) : PartCheck{};
      // As tested above, for a file another run put in place meanwhile.
      auto present = [&] {
        if (!detail::is_file(dest)) return false;
        return name != "model.onnx" || (digest_ok(dest, sha) && size_ok(dest, entry_size));
      };
      if (auto ok = fetch_model_file(ctx, {models_dir, "gliner"}, hf_resolve_url(*entry.hf_id, name), dest,
                                     fmt::format("gliner/{}", name), check, present);
          !ok) {
        if (required) return failed("gliner", ok.error().message());
        detail::log_event(detail::kDownloadTarget, spdlog::level::warn, "optional GLiNER file skipped",
                          {{"error", ok.error().message()}, {"file", std::string(name)}});
      }
    }
  }

  // Needed even after a loop without errors: a manifest that does not list model.onnx gets this
  // far without one, and the missing file is caught here as a failure to open it.
  if (auto ok = verify_sha256(model, sha); !ok) {
    remove_quietly(model);
    return failed("gliner", ok.error().message());
  }
  if (entry_size && size_of(model) != entry_size)
    return failed("gliner", fmt::format("model.onnx size mismatch (expected {})", *entry_size));
  // Likewise for a manifest that lists no tokenizer.json.
  if (!detail::is_file(*dir / "tokenizer.json")) return failed("gliner", "tokenizer.json missing after download");
  return available("gliner", manifest_route ? "downloaded GLiNER from CDN manifest"
                                            : "downloaded GLiNER from Hugging Face (dev fallback)");
}

ModelResult ensure_slm(const DownloadContext& ctx, const fs::path& models_dir, const RegistryEntry& entry) {
  if (!nonempty(entry.hf_id)) return failed("slm", "registry missing hf_id");
  if (!nonempty(entry.hf_file)) return failed("slm", "registry missing hf_file");
  if (!nonempty(entry.sha256)) return failed("slm", "registry missing sha256 (fail-closed)");
  if (!detail::is_plain_file_name(*entry.hf_file))
    return failed("slm", fmt::format("unsafe file name in registry: {}", *entry.hf_file));
  auto dir = entry_directory(models_dir, entry.path);
  if (!dir) return failed("slm", dir.error().message());
  const fs::path dest = *dir / *entry.hf_file;
  // Comes before present(), so a malformed pin is reported as such and does not look like a file
  // that needs downloading.
  if (auto bad = digest_text_error(*entry.sha256, display_name(dest))) return failed("slm", bad->message());
  auto present = [&] { return detail::is_file(dest) && digest_ok(dest, *entry.sha256); };
  if (present()) return available("slm", "SLM already present");
  if (auto ok = fetch_model_file(ctx, {models_dir, "slm"}, hf_resolve_url(*entry.hf_id, *entry.hf_file), dest,
                                 *entry.hf_file, digest_check(*entry.sha256, dest), present);
      !ok)
    return failed("slm", ok.error().message());
  return available("slm", "SLM ready");
}

}  // namespace

// For failures that end the whole run: the reply carries an error and no list of models.
protocol::IpcResponse error_response(std::string message) {
  protocol::IpcResponse r;
  r.id = protocol::uuid_v4();
  r.timestamp = protocol::timestamp_now();
  r.success = false;
  r.error = protocol::IpcError{std::string(kErrorCode), std::move(message)};
  return r;
}

protocol::IpcResponse ensure_models_host(const std::optional<std::vector<std::string>>& names,
                                         const config::AppConfig& config, const DownloadContext& ctx) {
  // No list at all means the two defaults, so "slm" is fetched only when it is named. An empty
  // list is different: nothing is checked and the reply is a success with no models.
  std::vector<std::string> wanted = names ? *names : std::vector<std::string>{"ocr", "gliner"};
  for (auto& n : wanted) n = unicode_lower(n);

  const fs::path models_dir = resolve_models_directory(config);
  const std::string dir_text = detail::path_text(models_dir);
  emit_progress(ctx, "starting", fmt::format("Ensuring models under {}…", dir_text));

  std::error_code ec;
  fs::create_directories(models_dir, ec);
  if (ec) return error_response(fmt::format("cannot create models dir: {}", orvek::text::os_error_text(ec.value())));
  // Loaded even when only "ocr" is wanted, so an unreadable registry fails that request too.
  auto registry = load_registry(models_dir);
  if (!registry) return error_response(registry.error().message());

  std::vector<ModelResult> results;
  // Results keep the order of the request. A name given twice is handled twice and gets two
  // entries.
  for (const auto& name : wanted) {
    if (name == "ocr") {
      results.push_back(ensure_ocr(ctx, models_dir));
    } else if (name == "gliner" || name == "slm") {
      const RegistryEntry* entry = find_entry(*registry, name);
      if (!entry)
        results.push_back(failed(name, fmt::format("{} not in registry.json", name)));
      else
        results.push_back(name == "gliner" ? ensure_gliner(ctx, models_dir, *entry)
                                           : ensure_slm(ctx, models_dir, *entry));
    } else {
      results.push_back(failed(name, "unknown model name"));
    }
  }

  bool any_failed = false;
  Json models = Json::array();
  for (const auto& r : results) {
    any_failed |= r.state == "FAILED";
    models.push_back(Json{{"name", r.name}, {"state", r.state}, {"detail", r.detail}});
  }
  if (any_failed)
    emit_progress(ctx, "failed", "One or more models failed to download");
  else
    emit_progress(ctx, "done", "Models ready");

  protocol::IpcResponse reply;
  reply.id = protocol::uuid_v4();
  reply.timestamp = protocol::timestamp_now();
  reply.success = !any_failed;
  // Filled in on failure as well, so the caller can see which model failed and why beside the
  // general error.
  reply.data = Json{{"models", std::move(models)}, {"models_directory", dir_text}};
  if (any_failed)
    reply.error = protocol::IpcError{std::string(kErrorCode), "One or more required models failed to download"};
  return reply;
}

}  // namespace orvek::models
