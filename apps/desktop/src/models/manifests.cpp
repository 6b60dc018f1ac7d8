// The pinned file manifests. Tested by tests/models/manifest_test.cpp.
#include "manifests.h"

#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "models/json_read.h"
#include "models/log.h"
#include "models/registry.h"
#include "models/settings.h"
#include "models/util.h"
#include "orvek/protocol/protocol.h"
#include "utils/file_io.h"
#include "utils/runtime_paths.h"

namespace fs = std::filesystem;

namespace orvek::models {
namespace {

using detail::Json;

// Reads, builds and stores the two file manifests of the models directory. Both kinds pass through
// the same strict templates, and the built-in texts, made from the pins and base addresses, are
// parsed by them too, so every source yields the same records. Each loader tries the stored file,
// then the copy under the application root, then the built-in text. The recognition manifest is
// taken from the first one present, while the span-model manifest must also agree with the pins or
// the built-in one replaces it.
template <typename Entry>
std::expected<std::vector<Entry>, std::string> parse_files(const Json& root, bool with_size) {
  auto files = detail::required_array(root, "files");
  if (!files) return std::unexpected(files.error());
  std::vector<Entry> out;
  for (const auto& v : **files) {
    if (auto ok = detail::require_object(v, "manifest file"); !ok) return std::unexpected(ok.error());
    Entry e;
    auto name = detail::required_string(v, "name");
    if (!name) return std::unexpected(name.error());
    auto url = detail::required_string(v, "url");
    if (!url) return std::unexpected(url.error());
    auto sha = detail::required_string(v, "sha256");
    if (!sha) return std::unexpected(sha.error());
    e.name = std::move(*name);
    e.url = std::move(*url);
    e.sha256 = std::move(*sha);
    // Compiled only for entry types that have a size_bytes member, so OcrFileEntry shares this
    // template; a size in its JSON is ignored as an unknown key.
    if constexpr (requires { e.size_bytes; }) {
      if (with_size) {
        auto size = detail::optional_u64(v, "size_bytes");
        if (!size) return std::unexpected(size.error());
        e.size_bytes = *size;
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

template <typename Manifest>
std::expected<Manifest, std::string> parse_manifest(std::string_view text) {
  auto root = detail::parse_strict(text);
  if (!root) return std::unexpected(root.error());
  if (auto ok = detail::require_object(*root, "manifest"); !ok) return std::unexpected(ok.error());
  auto version = detail::required_u32(*root, "version");
  if (!version) return std::unexpected(version.error());
  using Entry = typename decltype(Manifest::files)::value_type;
  auto files = parse_files<Entry>(*root, true);
  if (!files) return std::unexpected(files.error());
  Manifest m;
  m.version = *version;
  m.files = std::move(*files);
  return m;
}

std::string trimmed(std::string_view s) { return std::string(orvek::text::trim(s)); }

// Copies `from` over `to`; a failure is ignored by the callers.
void copy_seed(const fs::path& from, const fs::path& to) {
  // The error_code overload keeps a failed copy from throwing. Callers take the manifest from the
  // seed itself, so the result does not depend on the copy.
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
}

}  // namespace

std::expected<OcrManifest, std::string> parse_ocr_manifest(std::string_view text) {
  return parse_manifest<OcrManifest>(text);
}

std::expected<GlinerManifest, std::string> parse_gliner_manifest(std::string_view text) {
  return parse_manifest<GlinerManifest>(text);
}

std::string builtin_ocr_manifest_text() {
  // One copy of the settings serves the whole text, so the pins and the base address belong to the
  // same set even if another thread replaces the settings meanwhile.
  const ProvisionSettings settings = provision_settings();
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const auto& pin : settings.pins.ocr_files) {
    nlohmann::ordered_json f;
    f["name"] = pin.name;
    // Plain joining: the base has no trailing "/", so url_path must bring its own leading one.
    f["url"] = settings.ocr_hub_base + pin.url_path;
    f["sha256"] = pin.sha256;
    files.push_back(std::move(f));
  }
  nlohmann::ordered_json root;
  root["version"] = 1;
  root["files"] = std::move(files);
  return root.dump(2);
}

std::string builtin_gliner_manifest_text() {
  const ProvisionSettings settings = provision_settings();
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const auto& pin : settings.pins.gliner_files) {
    nlohmann::ordered_json f;
    f["name"] = pin.name;
    f["url"] = settings.model_mirror_base + pin.url_path;
    f["sha256"] = pin.sha256;
    // A size of 0 means not pinned. Leaving the key out makes it parse as absent, and
    // gliner_manifest_stale then skips the size test; a written 0 would be compared as a real
    // size.
    if (pin.size_bytes != 0) f["size_bytes"] = pin.size_bytes;
    files.push_back(std::move(f));
  }
  nlohmann::ordered_json root;
  root["version"] = 1;
  root["files"] = std::move(files);
  return root.dump(2);
}

bool gliner_manifest_stale(const std::vector<GlinerFileEntry>& stored, const std::vector<GlinerFileEntry>& pinned) {
  // With no pins there is nothing to compare against, so whatever is stored stays in use.
  if (pinned.empty()) return false;
  if (stored.empty()) return true;
  // Walks the pins, not the stored list: order does not matter, and extra stored files do not make
  // the manifest stale. If a name is stored twice, the first one counts.
  for (const auto& pin : pinned) {
    const GlinerFileEntry* match = nullptr;
    for (const auto& s : stored) {
      if (s.name == pin.name) {
        match = &s;
        break;
      }
    }
    if (!match) return true;
    if (orvek::text::ascii_lower(match->sha256) != orvek::text::ascii_lower(pin.sha256)) return true;
    if (trimmed(match->url) != trimmed(pin.url)) return true;
    // Tested only when the pin has a size. A stored entry without one then differs as well: pinned
    // 100 against absent is stale, so older manifests gain the size.
    if (pin.size_bytes && match->size_bytes != pin.size_bytes) return true;
  }
  return false;
}

void persist_gliner_manifest(const fs::path& path) {
  // A failed write is only logged, since the caller goes on with the built-in manifest in memory.
  // The old file stays in place, so the next load finds it stale or unreadable again and retries.
  if (auto ok = write_json_atomic(path, builtin_gliner_manifest_text()); !ok) {
    detail::log_event(detail::kDownloadTarget, spdlog::level::warn,
                      "failed to persist upgraded gliner_manifest.json; using in-memory pins for this session",
                      {{"error", ok.error().message()}, {"path", detail::path_text(path)}});
    return;
  }
  detail::log_event(detail::kDownloadTarget, spdlog::level::info, "upgraded gliner_manifest.json from builtin CDN pins",
                    {{"path", detail::path_text(path)}});
}

std::expected<OcrManifest, Error> load_ocr_manifest(const fs::path& models_dir) {
  const fs::path path = models_dir / "ocr_manifest.json";
  auto read_parse = [](const fs::path& p) -> std::expected<OcrManifest, Error> {
    auto text = detail::read_text_file(p);
    if (!text) return std::unexpected(std::move(text.error()));
    auto m = parse_ocr_manifest(*text);
    if (!m) return std::unexpected(Error(m.error()).with_context("parse ocr_manifest.json"));
    return std::move(*m);
  };
  // A stored file is final: if it cannot be read or parsed, the error goes to the caller, with no
  // fall back to the seed or the built-in text and no comparison with the pins.
  if (detail::is_file(path)) return read_parse(path);
  const fs::path seed = utils::application_root() / "data" / "models" / "ocr_manifest.json";
  if (detail::is_file(seed)) {
    copy_seed(seed, path);
    // Reads the seed, not the new copy, so this also works when the models directory is missing or
    // not writable.
    return read_parse(seed);
  }
  const std::string text = builtin_ocr_manifest_text();
  auto m = parse_ocr_manifest(text);
  if (!m) return std::unexpected(Error(m.error()).with_context("parse ocr_manifest.json"));
  // Written beside the other state files when the folder is there; not created here.
  std::error_code ec;
  // The result of the write is dropped on purpose: the manifest returned was parsed from the text
  // in memory.
  if (fs::is_directory(models_dir, ec)) (void)write_json_atomic(path, text);
  return std::move(*m);
}

std::expected<GlinerManifest, Error> load_gliner_manifest(const fs::path& models_dir) {
  // Made first because every path below needs it, either to compare with or to return. If it does
  // not parse, the load fails even when a good file is stored.
  auto builtin = parse_gliner_manifest(builtin_gliner_manifest_text());
  if (!builtin) return std::unexpected(Error(builtin.error()).with_context("parse builtin gliner_manifest"));
  const fs::path path = models_dir / "gliner_manifest.json";
  std::error_code ec;
  // A failure here is not reported directly; it shows up as a failed write, which is only logged.
  fs::create_directories(models_dir, ec);

  if (detail::is_file(path)) {
    auto text = detail::read_text_file(path);
    // A file that cannot be read, is too large or is not UTF-8 ends the load with an error and is
    // left untouched. Only text that was read but does not parse is replaced below.
    if (!text) return std::unexpected(std::move(text.error()));
    auto stored = parse_gliner_manifest(*text);
    if (!stored) {
      detail::log_event(detail::kDownloadTarget, spdlog::level::warn,
                        "gliner_manifest.json unreadable; replacing from builtin", {{"path", detail::path_text(path)}});
      persist_gliner_manifest(path);
      return std::move(*builtin);
    }
    // A stored manifest that agrees with the pins is returned whole, with its own version and any
    // extra files.
    if (!gliner_manifest_stale(stored->files, builtin->files)) return std::move(*stored);
    persist_gliner_manifest(path);
    return std::move(*builtin);
  }

  const fs::path seed = utils::application_root() / "data" / "models" / "gliner_manifest.json";
  if (detail::is_file(seed)) {
    auto text = detail::read_text_file(seed);
    if (text) {
      auto parsed = parse_gliner_manifest(*text);
      // The seed is tested before it is copied, so an outdated or broken one never reaches the
      // models directory; in that case, as when it cannot be read, the built-in manifest is
      // written instead.
      if (parsed && !gliner_manifest_stale(parsed->files, builtin->files)) {
        copy_seed(seed, path);
        return std::move(*parsed);
      }
    }
  }
  persist_gliner_manifest(path);
  return std::move(*builtin);
}

}  // namespace orvek::models
