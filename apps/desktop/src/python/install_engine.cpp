// The engine installation: download, digest test, extraction, marker,
// environment, model and cache folders, seeding and the preference.
// Tested by tests/install/install_engine_test.cpp.
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "config/user_prefs.h"
#include "install_log.h"
#include "models/download.h"
#include "models/file_writer.h"
#include "models/http.h"
#include "models/registry.h"
#include "models/run_lock.h"
#include "models/util.h"
#include "python/engine_install.h"
#include "python/install.h"
#include "utils/runtime_paths.h"

namespace fs = std::filesystem;

namespace orvek::python {
namespace {

using models::Error;
namespace d = models::detail;

// Installs the engine in one blocking run: the manifest names an asset, whose archive is
// downloaded, checked against its digest and unpacked into the installed engine directory. The
// environment steps then run through callbacks supplied by the caller, followed by the data
// folders and the registry files. A failing step returns its error at once, while seeding is best
// effort and stops nothing. The preference that points to the engine is written near the end, so a
// run that fails earlier leaves the previous setting alone.
constexpr std::size_t kWriteBuffer = 64 * 1024;

// The archive's file name: the text after the last "/" of the address.
std::expected<std::string, Error> archive_name(const std::string& url) {
  const auto slash = url.rfind('/');
  // "a/b/engine.tgz" gives "engine.tgz", and a text without a slash is used whole. One that ends
  // in "/" gives an empty name, which the next line replaces with a default.
  std::string name = slash == std::string::npos ? url : url.substr(slash + 1);
  if (name.empty()) name = "orvek-ai-engine.tgz";
  // The name comes from the manifest and is joined to the download directory, so a name that is
  // not a plain file name ends the install before the archive is fetched.
  if (!d::is_plain_file_name(name))
    return std::unexpected(Error(fmt::format("unsafe archive name in download address: {}", url)));
  return name;
}

std::expected<void, Error> download_file(const models::EventSink& sink, const EngineAsset& asset, const fs::path& path,
                                         const std::atomic<bool>* cancel) {
  models::HttpClient::Options options;
  options.cancel = cancel;
  auto client = models::HttpClient::create(options);
  if (!client) return std::unexpected(std::move(client.error()));
  models::FetchToFile how;
  how.write_buffer = kWriteBuffer;
  how.size_hint = asset.size;
  how.on_progress = [&](std::uint64_t received, std::uint64_t total, std::size_t) {
    emit_progress(
        sink, {"downloading", received, total, fmt::format("Downloading AI engine ({}/{} bytes)", received, total)});
  };
  auto head = models::fetch_to_file(*client, asset.url, path, how);
  if (!head) return std::unexpected(std::move(head.error()));
  // A completed exchange can still carry an HTTP error status, so the status is tested separately
  // from the transfer failure above.
  if (!head->ok()) return std::unexpected(Error(fmt::format("download HTTP {}: {}", head->status_text(), asset.url)));
  return {};
}

// Copies one data file into the models directory unless it is already there, so an existing file
// is kept. When no source exists or no copy succeeds, it returns silently.
void seed(const fs::path& engine_dir, const fs::path& models_dir, const char* name) {
  if (d::is_file(models_dir / name)) return;
  std::vector<fs::path> sources{engine_dir / "data" / "models" / name};
  // For an engine at /src/apps/ai-engine this adds /src/data/models/<name>. The tests leave out
  // engines with too few parents: for /engine the parent is "/", which is its own parent, so no
  // second source is added.
  if (engine_dir.has_parent_path() && engine_dir.parent_path().has_parent_path() &&
      engine_dir.parent_path() != engine_dir.parent_path().parent_path())
    sources.push_back(engine_dir.parent_path().parent_path() / "data" / "models" / name);
  for (const auto& src : sources) {
    if (!d::is_file(src)) continue;
    std::error_code ec;
    fs::copy_file(src, models_dir / name, fs::copy_options::overwrite_existing, ec);
    // A failed copy moves on to the next source; the first success ends the search.
    if (!ec) return;
  }
}

}  // namespace

std::expected<void, Error> write_packaged_install_marker(const fs::path& engine_dir) {
  const fs::path marker = engine_dir / std::string(kPackagedInstallMarker);
  d::BufferedFile file(64);
  // Each step runs only if the one before succeeded, so `ok` ends up holding the first failure.
  auto ok = file.create(marker);
  if (ok) ok = file.write(kPackagedInstallMarkerContent);
  if (ok) ok = file.finish();
  if (!ok)
    return std::unexpected(
        std::move(ok.error())
            .with_context(fmt::format("failed writing packaged-install marker under {}", d::path_text(engine_dir))));
  return {};
}

void ensure_models_registry(const fs::path& engine_dir) {
  const fs::path models_dir = models_data_dir();
  std::error_code ec;
  fs::create_directories(models_dir, ec);
  seed(engine_dir, models_dir, "registry.json");
  // The upgrade follows the seeding so that it also covers a registry.json copied just now. Its
  // failure is only logged, and the two manifests are still seeded.
  if (auto ok = models::ensure_models_registry_upgraded(models_dir); !ok)
    detail::install_log(spdlog::level::warn, "failed to upgrade models registry during engine install seed",
                        {{"error", ok.error().message()}, {"path", d::path_text(models_dir)}});
  seed(engine_dir, models_dir, "ocr_manifest.json");
  seed(engine_dir, models_dir, "gliner_manifest.json");
}

std::expected<fs::path, Error> install_ai_engine(const models::EventSink& sink,
                                                 const std::optional<std::string>& manifest_location,
                                                 const EnvironmentSteps& env, const std::atomic<bool>* cancel) {
  // Makes installs within this process take turns; the file lock further down does the same
  // between processes.
  std::lock_guard run(models::detail::engine_install_lock());
  emit_progress(sink, {"manifest", 0, 0, "Fetching engine manifest…"});
  auto manifest = fetch_manifest(manifest_location, cancel);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  auto chosen = select_asset(*manifest);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  // Copies the asset out of the manifest, so the steps below hold their own values.
  const EngineAsset asset = **chosen;

  const fs::path download_dir = utils::data_root() / "cache" / "engine-download";
  // The directory must exist before the lock file can be created inside it.
  if (auto ok = d::create_dirs(download_dir); !ok) return std::unexpected(std::move(ok.error()));
  // Held from the archive's download until the new engine folder is in
  // place, so that installs of two processes on one data root take turns
  // instead of writing one archive and one folder at once.
  auto held = models::detail::FileLock::take(download_dir / ".install.lock", cancel);
  // `held` is a local, so it is destroyed only on return, after the environment sync and the
  // archive's removal.
  if (!held) return std::unexpected(std::move(held.error()));
  auto name = archive_name(asset.url);
  if (!name) return std::unexpected(std::move(name.error()));
  const fs::path archive = download_dir / *name;

  emit_progress(sink, {"downloading", 0, asset.size, fmt::format("Downloading {}…", *name)});
  if (auto ok = download_file(sink, asset, archive, cancel); !ok) return std::unexpected(std::move(ok.error()));

  emit_progress(sink, {"verifying", 0, 0, "Verifying checksum…"});
  // Checked before extraction, so a mismatch returns with the engine directory untouched by this
  // run.
  if (auto ok = models::verify_sha256(archive, asset.sha256); !ok) return std::unexpected(std::move(ok.error()));

  const fs::path dest = installed_engine_dir();
  emit_progress(sink, {"extracting", 0, 0, fmt::format("Extracting to {}…", d::path_text(dest))});
  if (auto ok = extract_archive(archive, dest); !ok) return std::unexpected(std::move(ok.error()));

  if (!engine_is_installed(dest))
    return std::unexpected(Error(fmt::format("extracted archive at {} is missing main.py", d::path_text(dest))));
  if (auto ok = write_packaged_install_marker(dest); !ok) return std::unexpected(std::move(ok.error()));
  // An empty callback counts as "not ready". The sync callback is then required, and without it
  // the install fails instead of reporting an engine with no tested environment.
  const bool ready = env.venv_is_ready && env.venv_is_ready(dest);
  if (!ready) {
    if (!env.sync_engine_deps) return std::unexpected(Error("engine environment sync is not available"));
    emit_progress(sink, {"sync", 0, 0, "Installing Python dependencies (uv sync)…"});
    if (auto ok = env.sync_engine_deps(sink, dest); !ok) return std::unexpected(std::move(ok.error()));
  }

  for (const fs::path& dir : {models_data_dir(), cache_data_dir() / "paddlex", cache_data_dir() / "huggingface"}) {
    if (auto ok = d::create_dirs(dir); !ok) return std::unexpected(std::move(ok.error()));
  }
  ensure_models_registry(dest);
  if (auto ok = config::user_prefs::set_ai_engine_dir(d::path_text(dest)); !ok)
    return std::unexpected(Error(ok.error().message()));

  emit_progress(sink, {"done", 0, 0, fmt::format("AI engine {} ready", manifest->version)});
  std::error_code ec;
  // The engine is already usable here, so a failed removal is ignored.
  fs::remove(archive, ec);
  return dest;
}

}  // namespace orvek::python
