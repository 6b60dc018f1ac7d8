// Model files as zorvin sees them: the models directory, the registry, and
// the two model actions "models_status" and "models_ensure".
//
// zorvin only reads here; provisioning belongs to the desktop application.
// Nothing is cached: every call looks at the environment and the disk again.
// Tested by tests/models/models_test.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "handler.h"

namespace zorvin::models {

namespace fs = std::filesystem;

// --- directory and file lookup ---

fs::path resolve_models_directory(const EnvLookup& env = process_env);
// None when the text has a ".." piece (split at "/" and "\") or a NUL byte.
std::optional<fs::path> resolve_entry_path(const std::string& path_text, const fs::path& models_dir);
fs::path ocr_cache_dir(const fs::path& models_dir, const EnvLookup& env = process_env);
std::string ocr_state(const fs::path& models_dir, const EnvLookup& env = process_env);
bool dir_nonempty(const fs::path& path);
std::optional<fs::path> walk_find_ext(const fs::path& root, std::string_view ext);
std::optional<fs::path> gliner_onnx_file(const fs::path& dir);
std::optional<fs::path> slm_gguf_file(const fs::path& path);
std::optional<fs::path> walk_find_weights(const fs::path& dir);

// A path shown as text, invalid UTF-8 replaced by U+FFFD.
std::string path_text(const fs::path& path);

// --- registry ---

struct RegistryEntry {
  std::string name;
  std::string version;
  std::string type;
  std::string path;
  std::optional<std::string> sha256;
  std::optional<std::uint64_t> size_bytes;
};

// Never fails: a missing or broken registry is the empty list.
std::vector<RegistryEntry> load_registry(const fs::path& models_dir);
std::optional<RegistryEntry> builtin_entry(std::string_view name);

// --- status and verification ---

// Expected digest for an entry name when the registry gives none; nullopt when
// the name has no built-in entry, an empty text when the pin is not known.
using DigestPins = std::function<std::optional<std::string>(std::string_view name)>;
DigestPins builtin_digest_pins();

Json verify_local_entry(const RegistryEntry& entry, const fs::path& models_dir,
                        const DigestPins& pins = builtin_digest_pins());

HandlerResult models_status();
HandlerResult models_ensure(const Json& payload);

}  // namespace zorvin::models
