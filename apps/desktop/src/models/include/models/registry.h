// The model registry `registry.json` of the models directory: seeded from the
// application's or the data folder's copy or from the built-in pins, read
// strictly, upgraded in place from the pins, written atomically.
//
//   auto entries = orvek::models::load_registry(models_dir);
//   if (!entries) show(entries.error().message());   // "read …", "parse registry.json", …
//   const auto* gliner = orvek::models::find_entry(*entries, "gliner");
//
// Outermost failure texts: "read {path}", "parse registry.json", "parse
// builtin registry", "create temp for {path}", "write temp for {path}",
// "persist {path}", or the system's error text ("<text> (os error N)").
// Two runs at once (in other processes too) may both seed or upgrade: their
// writes take turns and the atomic rename keeps every written file whole.
// Tested by tests/models/registry_test.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.h"

namespace orvek::models {

struct RegistryEntry {
  std::string name;  // matched ignoring ASCII case ("gliner", "slm")
  std::string version;
  std::string type;
  std::string path;  // "models/gliner": relative to the models directory
  std::optional<std::string> hf_id;
  std::optional<std::string> hf_file;
  std::optional<std::string> sha256;
  std::optional<std::uint64_t> size_bytes;
};

struct RegistryFile {
  std::vector<RegistryEntry> models;
};

// Strict reader of a registry text (unknown keys ignored, null = absent).
[[nodiscard]] std::expected<RegistryFile, std::string> parse_registry(std::string_view text);
// Pretty JSON, two-space indent, all eight keys per entry, absent as null,
// no final line break. Fails only on text that is not valid UTF-8.
[[nodiscard]] std::expected<std::string, std::string> serialize_registry(const RegistryFile& file);
// The built-in registry: the pins, listing only the keys that have values.
[[nodiscard]] std::string builtin_registry_text();

// Creates the models directory, seeds registry.json when missing, reads it
// and upgrades its entries from the pins (persisting the upgrade when
// something changed; a failed write is only logged).
[[nodiscard]] std::expected<std::vector<RegistryEntry>, Error> load_registry(const std::filesystem::path& models_dir);
// load_registry for its effect on disk.
[[nodiscard]] std::expected<void, Error> ensure_models_registry_upgraded(const std::filesystem::path& models_dir);

// Writes `bytes` to `target` through "<target minus extension>.json.tmp",
// fsync and rename, so that readers see the old or the new file; writers in
// one folder take turns under a lock (flock) on the folder.
[[nodiscard]] std::expected<void, Error> write_json_atomic(const std::filesystem::path& target, std::string_view bytes);

// Trimmed, ASCII lower-cased digest; blank or absent gives absent.
[[nodiscard]] std::optional<std::string> sha_norm(const std::optional<std::string>& value);
// Replaces `target` by the trimmed pin when the pin is not blank and differs
// from the trimmed target; returns whether it did.
bool prefer_opt_str(std::optional<std::string>& target, const std::optional<std::string>& pin);

// The first entry whose name equals `name` ignoring ASCII case.
[[nodiscard]] const RegistryEntry* find_entry(const std::vector<RegistryEntry>& entries, std::string_view name);

// The directory of an entry's files: its path without every leading
// "models/" and then every leading "/", under `models_dir`. Fails with
// "registry path escapes the models directory: {path}" when the rest climbs
// out of it through "..".
[[nodiscard]] std::expected<std::filesystem::path, Error> entry_directory(const std::filesystem::path& models_dir,
                                                                          std::string_view entry_path);

}  // namespace orvek::models
