// Protection of demasking maps: the `original` (and `spellings`) of each
// mapping entry is encrypted with AES-256-GCM under one 32-byte key per user.
//
//   using orvek::crypto::Json;
//   std::vector<Json> map = {{{"original", "Ali"}, {"replacement", "[PERSON_1]"}, {"label", "PERSON"}}};
//   auto sealed = orvek::crypto::protect_mapping(map);       // original "", original_enc, nonce, enc
//   auto opened = orvek::crypto::unprotect_mapping(*sealed); // == map
//
// A protected entry keeps every other key and gets `original` "" plus
//   original_enc  standard Base64 of ciphertext || 16-byte tag
//   nonce         standard Base64 of the 12-byte nonce (16 characters)
//   enc           "aes-gcm-v1"
// Each encryption draws a fresh nonce; there is no associated data.
// An entry whose `spellings` (the other texts its places held) are texts,
// not all empty, gets them sealed too, as one compact JSON array, with each
// spelling set to "" and
//   spellings_enc    standard Base64 of ciphertext || 16-byte tag
//   spellings_nonce  standard Base64 of its own 12-byte nonce
// (and `enc`); unprotecting puts the array back and drops both keys.
//
// The key is looked up in the credential store (service "com.ORVEK.app",
// account "demask-map-aes-v1", Base64 text), then in the key file
// <key dir>/keys/demask_map_aes_v1.key (32 raw bytes, mode 0600, folder 0700;
// the key files of key_store.h).
// A stored key wins over the file; a file, once it exists, is never
// rewritten; a new key is published with an exclusive link, so two callers
// that find no key at once end up with the same key.
//
// Either list operation returns a list of the same length or an error and
// no list (all or nothing). Failure messages (DemaskMapCryptoError::message):
//   "demask map key unavailable"            no per-user data folder is fixed yet
//   "failed to read demask map key: <system error>"
//   "invalid demask map key length"         key file not exactly 32 bytes
//   "failed to create key directory: <system error>"
//   "failed to write demask map key: <system error>"
//   "AES-GCM encrypt failed"
//   "missing original_enc on encrypted entry", "missing nonce on encrypted entry",
//   "invalid demask ciphertext encoding", "invalid demask nonce encoding",
//   "invalid demask nonce length", "AES-GCM decrypt failed",
//   "demask original is not UTF-8", "demask spellings are not a list of texts"
// Nothing is logged. No state is kept between calls: every call reads the
// key again, so calls may run concurrently from any thread.
// Tested by tests/crypto/demask_map_test.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/credential_store.h"
#include "crypto/key_store.h"

namespace orvek::crypto {

using Json = nlohmann::json;
using MapKey = SecretKey;

inline constexpr std::string_view kCredentialService = "com.ORVEK.app";
inline constexpr std::string_view kCredentialAccount = "demask-map-aes-v1";
inline constexpr std::string_view kKeyFileName = kDemaskMapKey.file_name;
inline constexpr std::string_view kEncTag = "aes-gcm-v1";

struct DemaskMapCryptoError {
  std::string message;
};

// The key directory of the running application: the data root of the fixed
// runtime paths. Before they are fixed: "demask map key unavailable" (a shared
// temporary folder is never used for keys).
[[nodiscard]] std::expected<std::filesystem::path, DemaskMapCryptoError> default_key_directory();

// The user's mapping key, created on first use.
[[nodiscard]] std::expected<MapKey, DemaskMapCryptoError> load_or_create_key(
    const std::filesystem::path& key_dir, CredentialStore& store = system_credential_store());

// Encrypts every non-empty `original`; the key is loaded or created even for
// an empty list. Already protected entries are kept (their `original` emptied).
[[nodiscard]] std::expected<std::vector<Json>, DemaskMapCryptoError> protect_mapping(
    const std::vector<Json>& entries, const std::filesystem::path& key_dir,
    CredentialStore& store = system_credential_store());

// Decrypts every entry whose `enc` is "aes-gcm-v1"; a list without one never
// touches the key store.
[[nodiscard]] std::expected<std::vector<Json>, DemaskMapCryptoError> unprotect_mapping(
    const std::vector<Json>& entries, const std::filesystem::path& key_dir,
    CredentialStore& store = system_credential_store());

// The same, under default_key_directory(), resolved only when a key is needed.
[[nodiscard]] std::expected<std::vector<Json>, DemaskMapCryptoError> protect_mapping(const std::vector<Json>& entries);
[[nodiscard]] std::expected<std::vector<Json>, DemaskMapCryptoError> unprotect_mapping(
    const std::vector<Json>& entries);

}  // namespace orvek::crypto
