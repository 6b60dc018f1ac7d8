// The model registry: seeding, strict reading, upgrade from the pins and
// atomic writes. Tested by tests/models/registry_test.cpp.
#include "models/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "models/json_read.h"
#include "models/log.h"
#include "models/settings.h"
#include "models/util.h"
#include "orvek/protocol/protocol.h"
#include "python/install.h"
#include "utils/file_io.h"
#include "utils/runtime_paths.h"

namespace fs = std::filesystem;

namespace orvek::models {
namespace {

using detail::Json;

// The language model: a public hub repository of GGUF quantisations.
constexpr std::string_view kSlmHubId = "bartowski/Qwen2.5-3B-Instruct-GGUF";

// Reads, writes and upgrades the list of models kept in registry.json. load_registry is the
// centre: it seeds a missing file, parses it with parse_registry, parses the built-in text the
// same way, and copies differing pins into the stored entries. A change goes back to disk through
// serialize_registry and write_json_atomic, which also writes the seed. Parsing stops at the first
// bad field and reports plain text, which load_registry wraps in an Error with context.
std::expected<RegistryEntry, std::string> parse_entry(const Json& v) {
  if (auto ok = detail::require_object(v, "registry entry"); !ok) return std::unexpected(ok.error());
  RegistryEntry e;
  auto name = detail::required_string(v, "name");
  if (!name) return std::unexpected(name.error());
  auto version = detail::required_string(v, "version");
  if (!version) return std::unexpected(version.error());
  auto type = detail::required_string(v, "type");
  if (!type) return std::unexpected(type.error());
  auto path = detail::required_string(v, "path");
  if (!path) return std::unexpected(path.error());
  auto hf_id = detail::optional_string(v, "hf_id");
  if (!hf_id) return std::unexpected(hf_id.error());
  auto hf_file = detail::optional_string(v, "hf_file");
  if (!hf_file) return std::unexpected(hf_file.error());
  auto sha = detail::optional_string(v, "sha256");
  if (!sha) return std::unexpected(sha.error());
  auto size = detail::optional_u64(v, "size_bytes");
  if (!size) return std::unexpected(size.error());
  // Filled by position, so this order must match the fields of RegistryEntry; two swapped strings
  // would still compile.
  return RegistryEntry{std::move(*name),  std::move(*version), std::move(*type), std::move(*path),
                       std::move(*hf_id), std::move(*hf_file), std::move(*sha),  *size};
}

std::string trimmed(std::string_view s) { return std::string(orvek::text::trim(s)); }

// Failures are logged and not returned, because the caller already holds the upgraded entries in
// memory. The file then keeps its old content, and the next load finds the same differences and
// tries again.
void persist_upgraded_registry(const fs::path& path, const RegistryFile& file) {
  auto text = serialize_registry(file);
  if (!text) {
    detail::log_event(detail::kDownloadTarget, spdlog::level::warn, "failed to serialize upgraded models registry",
                      {{"error", text.error()}, {"path", detail::path_text(path)}});
    return;
  }
  if (auto ok = write_json_atomic(path, *text); !ok) {
    detail::log_event(detail::kDownloadTarget, spdlog::level::warn,
                      "failed to persist upgraded models registry; using in-memory pins for this session",
                      {{"error", ok.error().message()}, {"path", detail::path_text(path)}});
    return;
  }
  detail::log_event(detail::kDownloadTarget, spdlog::level::info, "upgraded models registry from builtin pins",
                    {{"path", detail::path_text(path)}});
}

// The first candidate that is a regular file.
std::optional<fs::path> first_file(std::initializer_list<fs::path> candidates) {
  for (const auto& c : candidates)
    if (detail::is_file(c)) return c;
  return std::nullopt;
}

}  // namespace

// One bad entry fails the whole registry; no partial list is returned.
std::expected<RegistryFile, std::string> parse_registry(std::string_view text) {
  auto root = detail::parse_strict(text);
  if (!root) return std::unexpected(root.error());
  if (auto ok = detail::require_object(*root, "registry"); !ok) return std::unexpected(ok.error());
  auto models = detail::required_array(*root, "models");
  if (!models) return std::unexpected(models.error());
  RegistryFile file;
  for (const auto& v : **models) {
    auto e = parse_entry(v);
    if (!e) return std::unexpected(e.error());
    file.models.push_back(std::move(*e));
  }
  return file;
}

std::expected<std::string, std::string> serialize_registry(const RegistryFile& file) {
  // An absent optional is written as null, so each entry shows all eight keys.
  auto opt = [](const auto& v) { return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr); };
  nlohmann::ordered_json models = nlohmann::ordered_json::array();
  for (const auto& e : file.models) {
    nlohmann::ordered_json o;
    o["name"] = e.name;
    o["version"] = e.version;
    o["type"] = e.type;
    o["path"] = e.path;
    o["hf_id"] = opt(e.hf_id);
    o["hf_file"] = opt(e.hf_file);
    o["sha256"] = opt(e.sha256);
    o["size_bytes"] = opt(e.size_bytes);
    models.push_back(std::move(o));
  }
  nlohmann::ordered_json root;
  root["models"] = std::move(models);
  // dump throws when a string is not valid UTF-8; the exception becomes an error value here.
  try {
    return root.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Serves both as the last-resort seed and as the source of pins for load_registry. The pins come
// from the current provisioning settings, so replacing those changes this text. Most values go
// between the quotes unescaped and must therefore need no JSON escaping.
std::string builtin_registry_text() {
  const PinSet pins = provision_settings().pins;
  std::string out = "{\n  \"models\": [\n";
  auto entry = [&out](std::string_view name, std::string_view version, std::string_view type, std::string_view path,
                      std::string_view hf_id, std::string_view hf_file, std::string_view sha256,
                      std::uint64_t size_bytes) {
    out += fmt::format(
        "    {{\n      \"name\": \"{}\",\n      \"version\": \"{}\",\n      \"type\": \"{}\",\n"
        "      \"path\": \"{}\",\n      \"hf_id\": \"{}\"",
        name, version, type, path, hf_id);
    // An empty or zero pin leaves its key out; after parsing it is absent, and load_registry then
    // keeps the stored value.
    if (!hf_file.empty()) out += fmt::format(",\n      \"hf_file\": \"{}\"", hf_file);
    // json_text adds the quotes itself, hence none around the placeholder.
    if (!sha256.empty()) out += fmt::format(",\n      \"sha256\": {}", detail::json_text(sha256));
    if (size_bytes != 0) out += fmt::format(",\n      \"size_bytes\": {}", size_bytes);
    out += "\n    }";
  };
  entry("gliner", "saudi-pii-v2", "ner", "models/gliner", "Orvek/orvek-gliner-saudi-pii-v2-onnx", "",
        pins.gliner_sha256, pins.gliner_size_bytes);
  out += ",\n";
  entry("slm", "2.5", "slm", "models/slm", kSlmHubId, "Qwen2.5-3B-Instruct-Q4_K_M.gguf", pins.slm_sha256,
        pins.slm_size_bytes);
  out += "\n  ]\n}\n";
  return out;
}

// Brings hashes to one form for comparison: " AB12 " becomes "ab12". A blank value counts as
// absent.
std::optional<std::string> sha_norm(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string t = trimmed(*value);
  if (t.empty()) return std::nullopt;
  return orvek::text::ascii_lower(t);
}

// Returns true only when target was changed. A blank pin never overwrites, and a target differing
// only by surrounding space stays as it is: " a/b " against the pin "a/b" gives false. Case does
// matter here, unlike in sha_norm.
bool prefer_opt_str(std::optional<std::string>& target, const std::optional<std::string>& pin) {
  if (!pin) return false;
  std::string p = trimmed(*pin);
  if (p.empty()) return false;
  if (target && trimmed(*target) == p) return false;
  target = std::move(p);
  return true;
}

// The first match wins, ignoring ASCII case. The pointer leads into entries and is valid only
// until that vector changes or goes away.
const RegistryEntry* find_entry(const std::vector<RegistryEntry>& entries, std::string_view name) {
  for (const auto& e : entries)
    if (orvek::text::ascii_iequals(e.name, name)) return &e;
  return nullptr;
}

// Maps a registry path to a folder below models_dir: "models/gliner" gives models_dir/gliner.
// Leading slashes are stripped because joining an absolute path would discard models_dir.
std::expected<fs::path, Error> entry_directory(const fs::path& models_dir, std::string_view entry_path) {
  std::string_view rest = entry_path;
  while (rest.starts_with("models/")) rest.remove_prefix(7);
  while (rest.starts_with('/')) rest.remove_prefix(1);
  // After normalising, ".." can remain only at the front of a relative path, so testing the first
  // component is enough: "models/a/../../x" becomes "../x" and is refused. This works on the text
  // alone and resolves no links on disk.
  const fs::path relative = fs::path(std::string(rest)).lexically_normal();
  if (!relative.empty() && *relative.begin() == "..")
    return std::unexpected(Error(fmt::format("registry path escapes the models directory: {}", entry_path)));
  return models_dir / fs::path(std::string(rest));
}

// Replaces target by writing a temporary file beside it, syncing that and renaming it over the
// target. Readers see the old content or the new, and a failure before the rename leaves the
// target untouched.
std::expected<void, Error> write_json_atomic(const fs::path& target, std::string_view bytes) {
  if (target.has_parent_path()) {
    if (auto ok = detail::create_dirs(target.parent_path()); !ok) return ok;
  }
  fs::path tmp = target;
  // "registry.json" becomes "registry.json.tmp". It lies in the target's folder, since rename
  // cannot cross file systems.
  tmp.replace_extension("json.tmp");
  const std::string shown = detail::path_text(target);

  // Writers in one folder share the temporary name, so they take turns,
  // other processes' writers too: each holds a lock on the folder from the
  // temporary file's creation to its rename. A folder that cannot be
  // opened is written without it (and not synced after the rename).
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // Closing in the destructor covers each early return below, so no error path keeps other writers
  // waiting.
  struct Folder {
    int fd;
    ~Folder() {
      if (fd >= 0) ::close(fd);  // the lock goes with it
    }
  } folder{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (folder.fd >= 0)
    while (::flock(folder.fd, LOCK_EX) != 0 && errno == EINTR) {
    }

  // A fresh file each time: whatever sits at the temporary name (a link
  // included) is replaced, never written through.
  ::unlink(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(detail::os_failure(errno).with_context(fmt::format("create temp for {}", shown)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected(detail::os_failure(err).with_context(fmt::format("write temp for {}", shown)));
    }
    done += static_cast<std::size_t>(n);
  }
  // Must come before the rename; otherwise a crash could leave the final name on a file whose data
  // never reached the disk.
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(detail::os_failure(err));
  }
  ::close(fd);
  if (::rename(tmp.c_str(), target.c_str()) != 0)
    return std::unexpected(detail::os_failure(errno).with_context(fmt::format("persist {}", shown)));
  // Make the rename itself durable; a folder that cannot be synced is no failure.
  if (folder.fd >= 0) ::fsync(folder.fd);
  return {};
}

std::expected<std::vector<RegistryEntry>, Error> load_registry(const fs::path& models_dir) {
  if (auto ok = detail::create_dirs(models_dir); !ok) return std::unexpected(std::move(ok.error()));
  const fs::path path = models_dir / "registry.json";
  const std::string shown = detail::path_text(path);

  // Only a missing file is seeded. One that exists but does not parse is reported as an error and
  // not overwritten.
  if (!detail::is_file(path)) {
    // The application's own copy comes before the Python data folder's. The seed is written
    // unparsed, so a malformed one shows up below as a "parse registry.json" error.
    auto seed = first_file(
        {utils::application_root() / "data" / "models" / "registry.json", python::models_data_dir() / "registry.json"});
    std::string text;
    if (seed) {
      auto bytes = detail::read_text_file(*seed);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      text = std::move(*bytes);
    } else {
      text = builtin_registry_text();
    }
    if (auto ok = write_json_atomic(path, text); !ok) return std::unexpected(std::move(ok.error()));
  }

  auto text = detail::read_text_file(path);
  if (!text) return std::unexpected(std::move(text.error()).with_context(fmt::format("read {}", shown)));
  auto stored = parse_registry(*text);
  if (!stored) return std::unexpected(Error(stored.error()).with_context("parse registry.json"));
  auto builtin = parse_registry(builtin_registry_text());
  if (!builtin) return std::unexpected(Error(builtin.error()).with_context("parse builtin registry"));

  bool changed = false;
  // Pins are matched by name, ignoring case. On a match only the hash, hub id, hub file and size
  // are updated; version, type, path and entries without a pin stay as stored.
  for (const auto& pin : builtin->models) {
    RegistryEntry* found = nullptr;
    for (auto& e : stored->models) {
      if (orvek::text::ascii_iequals(e.name, pin.name)) {
        found = &e;
        break;
      }
    }
    if (!found) {
      // This may move the vector's elements, which is harmless to found: it is null here and is
      // looked up anew for the next pin.
      stored->models.push_back(pin);
      changed = true;
      continue;
    }
    // Compared in normal form, so a stored hash that differs only in case or surrounding space
    // causes no rewrite.
    if (auto want = sha_norm(pin.sha256); want && sha_norm(found->sha256) != want) {
      found->sha256 = want;
      changed = true;
    }
    // With |= the call runs even when changed is already true; a short-circuiting || would skip
    // the update.
    changed |= prefer_opt_str(found->hf_id, pin.hf_id);
    changed |= prefer_opt_str(found->hf_file, pin.hf_file);
    if (pin.size_bytes && *pin.size_bytes != 0 && found->size_bytes != pin.size_bytes) {
      found->size_bytes = pin.size_bytes;
      changed = true;
    }
  }
  if (changed) persist_upgraded_registry(path, *stored);
  return std::move(stored->models);
}

// Runs load_registry for its effect on disk and drops the entries. A failed write of the upgrade
// is only logged there, so it still counts as success here.
std::expected<void, Error> ensure_models_registry_upgraded(const fs::path& models_dir) {
  auto r = load_registry(models_dir);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace orvek::models
