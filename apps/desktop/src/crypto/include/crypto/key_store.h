// Per-installation secret keys kept as files: 32 random bytes each, in the
// folder "keys" (mode 0700) of a key directory, file mode 0600, made once
// and never rewritten. Two keys live there:
//   demask_map_aes_v1.key  seals the originals of demasking maps (demask_map.h)
//   hash_hmac_v1.key       keys zorvin's "hash" replacements (HMAC-SHA-256)
//
//   auto dir = orvek::crypto::installation_key_directory();   // the data root, once fixed
//   auto path = orvek::crypto::ensure_key_file(*dir, orvek::crypto::kHashKey);
//   // *path: <data root>/keys/hash_hmac_v1.key, absolute; only the path leaves
//   // this module (zorvin reads the file itself), never the bytes.
//
// A new key is written to a private temporary file and published with an
// exclusive link, so two callers that find no key at once end up with the
// same key. Failure messages (KeyFileError::message), `<name>` being the
// key's name below ("demask map key", "hash key"):
//   "failed to read <name>: <system error>"
//   "invalid <name> length"                 the file is not exactly 32 bytes
//   "failed to create key directory: <system error>"
//   "failed to write <name>: <system error>"
// Nothing is logged and no key is kept in memory between calls.
// Tested by tests/crypto/key_store_test.cpp and tests/crypto/demask_map_test.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvek::crypto {

using SecretKey = std::array<uint8_t, 32>;

// Which key: its file name under "keys" and its name in failure messages.
struct KeyFile {
  std::string_view file_name;
  std::string_view name;
};

inline constexpr KeyFile kDemaskMapKey{"demask_map_aes_v1.key", "demask map key"};
inline constexpr KeyFile kHashKey{"hash_hmac_v1.key", "hash key"};

struct KeyFileError {
  std::string message;
};

// The key that was read, and whether this call made it.
struct LoadedKey {
  SecretKey key{};
  bool created = false;
};

// The key directory of the running application: the data root of the fixed
// runtime paths; none before they are fixed (keys never go to a shared
// temporary folder).
[[nodiscard]] std::optional<std::filesystem::path> installation_key_directory();

// <key_dir>/keys/<file name>.
[[nodiscard]] std::filesystem::path key_file_path(const std::filesystem::path& key_dir, const KeyFile& key);

// The key of `key`'s file under `key_dir`, created when the file is missing.
[[nodiscard]] std::expected<LoadedKey, KeyFileError> load_or_create_key_file(const std::filesystem::path& key_dir,
                                                                             const KeyFile& key);

// Makes sure the key file exists and holds a key (created when missing) and
// answers its absolute path.
[[nodiscard]] std::expected<std::filesystem::path, KeyFileError> ensure_key_file(const std::filesystem::path& key_dir,
                                                                                 const KeyFile& key);

}  // namespace orvek::crypto
