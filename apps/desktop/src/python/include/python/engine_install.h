// Installing the optional Python engine from its release archive: the
// release manifest (with the latest-release fallback) and the archive for
// this platform, progress records, the confined extraction and the steps
// after it.
//
//   models::EventSink sink = ...;                           // "ai_engine_install_progress"
//   auto dir = orvek::python::install_ai_engine(sink, std::nullopt, &cancel);
//   // manifest -> download -> verify -> extract -> marker (-> sync) -> seed -> preference -> done
//
// Every failure is a models::Error whose message() is what the user sees;
// no failure sends an event. Blocking: run it off the async runtime. Two
// installations are serialised process-wide; model downloads never wait for
// one. Every transfer has the provisioning settings' connect time-out and
// stall limit; the manifest and the release record are read up to 1 MiB.
// Tested by tests/install/engine_manifest_test.cpp and extract_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/error.h"
#include "models/events.h"
#include "models/http.h"

namespace orvek::python {

inline constexpr std::string_view kPlatformOs = "linux";
inline constexpr std::string_view kPlatformArch = "x86_64";
inline constexpr std::string_view kInstallEvent = "ai_engine_install_progress";

struct EngineAsset {
  std::string os;
  std::string arch;
  std::string url;
  std::string sha256;  // as published: case and surrounding space kept
  std::uint64_t size = 0;
};

struct EngineManifest {
  std::string version;
  std::vector<EngineAsset> assets;
};

struct InstallProgress {
  std::string stage;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  std::string message;

  // {"stage","bytes_done","bytes_total","message"} in that order.
  [[nodiscard]] std::string to_json() const;
};

// Sends the record as "ai_engine_install_progress" when a sink is given.
void emit_progress(const models::EventSink& sink, InstallProgress progress);

[[nodiscard]] std::expected<EngineManifest, std::string> parse_engine_manifest(std::string_view text);

// The manifest from `location` (default: the latest release's
// engine-manifest.json), falling back to the latest-release record when it
// answers outside 2xx. Texts: "failed fetching engine manifest from {}: {cause}"
// and "invalid engine-manifest.json: {cause}" for a failed transfer (the
// cause also the root: a stall, "engine manifest too large", the library's
// connection or TLS text), "invalid engine-manifest.json" for a bad body,
// the digest texts, "Could not download the AI runtime. …".
[[nodiscard]] std::expected<EngineManifest, models::Error> fetch_manifest(const std::optional<std::string>& location,
                                                                          const std::atomic<bool>* cancel = nullptr);
[[nodiscard]] std::expected<EngineManifest, models::Error> synthesize_manifest_from_github_release(
    models::HttpClient& client);
[[nodiscard]] std::expected<void, models::Error> validate_manifest_digests(const EngineManifest& manifest);
[[nodiscard]] std::expected<std::string, models::Error> parse_github_asset_sha256(const nlohmann::json& asset);
[[nodiscard]] std::expected<const EngineAsset*, models::Error> select_asset(const EngineManifest& manifest);

// The default manifest location and the latest-release record's address.
[[nodiscard]] std::string default_manifest_location();
[[nodiscard]] std::string latest_release_api_url();

// Unpacks `archive` (ZIP when its name ends ".zip", else gzip tar) into the
// fresh sibling folder "<destination>.extract-tmp", every entry confined to
// it, tests the tree, and only then renames it (or its single top-level
// engine folder) into place; a previous `destination` stays untouched until
// that rename. On any failure the sibling is removed and `destination` is as
// it was. An archive that would write more than `limits` allows fails with
// "archive expands beyond limit".
struct ArchiveLimits {
  std::uint64_t max_bytes = std::uint64_t{8} << 30;  // file contents, holes included
  std::uint64_t max_entries = 200'000;
};
[[nodiscard]] std::expected<void, models::Error> extract_archive(const std::filesystem::path& archive,
                                                                 const std::filesystem::path& destination,
                                                                 const ArchiveLimits& limits = {});
// Fails (and removes `destination`) when a link or entry leaves the tree.
[[nodiscard]] std::expected<void, models::Error> assert_extracted_tree_safe(const std::filesystem::path& destination);
[[nodiscard]] std::expected<void, models::Error> write_packaged_install_marker(const std::filesystem::path& engine_dir);
// Seeds the data models directory from the engine's copies; never fails.
void ensure_models_registry(const std::filesystem::path& engine_dir);

// The engine's environment as the installer needs it: the readiness test
// and the environment sync, provided by the engine manager's side (the
// first-run command wires them).
struct EnvironmentSteps {
  std::function<bool(const std::filesystem::path& engine_dir)> venv_is_ready;
  std::function<std::expected<void, models::Error>(const models::EventSink&, const std::filesystem::path& engine_dir)>
      sync_engine_deps;
};

// The engine's environment (".venv", built by the engine's own `uv`).
//
//   if (auto ok = orvek::python::sync_engine_deps(sink, dir); !ok) ...   // uv sync --frozen (+ python-bidi)
//   auto steps = orvek::python::engine_environment_steps();             // for install_ai_engine
//
// The `uv` runs get a closed standard input, "UV_LINK_MODE=copy", no
// VIRTUAL_ENV or CONDA_* variables and the engine directory as working
// directory; their output is collected whole for the error texts. Blocking
// and without a time-out: run them off the async runtime.
// Tested by tests/install/engine_env_test.cpp.

// The first regular file of bin/uv, bin/uv.exe, uv, uv.exe in `engine_dir`.
[[nodiscard]] std::optional<std::filesystem::path> bundled_uv_path(const std::filesystem::path& engine_dir);
// Removes <engine>/.venv (with a warning) when anything is there; never fails.
void remove_engine_venv(const std::filesystem::path& engine_dir);
// True when the environment's interpreter runs `code` (python -c) with exit code 0.
[[nodiscard]] bool venv_can_import(const std::filesystem::path& engine_dir, const std::string& code);
// With vendor/protocol/pyproject.toml present, points pyproject.toml and
// uv.lock at "vendor/protocol" instead of "../../packages/protocol".
[[nodiscard]] std::expected<void, models::Error> rewrite_protocol_source_for_packaged_install(
    const std::filesystem::path& engine_dir);
// Installs python-bidi==0.4.2 into the environment unless bidi.algorithm imports already.
[[nodiscard]] std::expected<void, models::Error> ensure_python_bidi(const std::filesystem::path& engine_dir);
// Rebuilds a missing or broken environment with `uv sync --frozen` (a second
// attempt without --frozen for engines that are not packaged installs), then
// adds python-bidi. A failed sync leaves no ".venv" behind.
[[nodiscard]] std::expected<void, models::Error> sync_engine_deps(const models::EventSink& sink,
                                                                  const std::filesystem::path& engine_dir);
// venv_is_ready and sync_engine_deps, as install_ai_engine takes them.
[[nodiscard]] EnvironmentSteps engine_environment_steps();

// The whole installation; returns the engine directory. Without `env`
// steps an engine whose environment is not ready fails with
// "engine environment sync is not available". Installations take turns,
// those of other processes on the same data root too (an advisory lock on
// cache/engine-download/.install.lock from the download until the engine
// is in place).
[[nodiscard]] std::expected<std::filesystem::path, models::Error> install_ai_engine(
    const models::EventSink& sink, const std::optional<std::string>& manifest_location, const EnvironmentSteps& env,
    const std::atomic<bool>* cancel = nullptr);

// The first-run decision: the installed engine (its environment completed
// when needed), else an engine the locator finds (used as it is), else a
// fresh installation. Progress goes to `sink` when one is given.
[[nodiscard]] std::expected<std::filesystem::path, models::Error> bootstrap_if_needed(
    const models::EventSink& sink, const std::atomic<bool>* cancel = nullptr);

}  // namespace orvek::python
