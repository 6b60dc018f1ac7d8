// Protect and unprotect the originals of a demasking map.
// Tested by tests/crypto/demask_map_test.cpp.
#include "crypto/demask_map.h"

#include <functional>

#include "aes_gcm.h"
#include "crypto/base64.h"
#include "orvek/protocol/protocol.h"

namespace orvek::crypto {
namespace {

namespace fs = std::filesystem;
using KeyFn = std::function<std::expected<MapKey, DemaskMapCryptoError>()>;

std::unexpected<DemaskMapCryptoError> fail(std::string message) {
  return std::unexpected(DemaskMapCryptoError{std::move(message)});
}

bool has_enc_tag(const Json& entry) {
  auto it = entry.find("enc");
  return it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == kEncTag;
}

const std::string* string_at(const Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

std::expected<std::vector<Json>, DemaskMapCryptoError> protect_with(const std::vector<Json>& entries,
                                                                    const KeyFn& get_key) {
  auto key = get_key();
  if (!key) return std::unexpected(key.error());
  std::vector<Json> out;
  out.reserve(entries.size());
  for (const Json& entry : entries) {
    Json e = entry;
    if (e.is_object()) {
      const std::string* original = string_at(e, "original");
      if (has_enc_tag(e) && string_at(e, "original_enc") != nullptr) {
        e["original"] = "";
      } else if (original != nullptr && !original->empty()) {
        auto nonce = detail::secure_random(detail::kNonceSize);
        if (!nonce) return fail("AES-GCM encrypt failed");
        auto sealed = detail::aes_gcm_seal(*key, *nonce, *original);
        if (!sealed) return fail("AES-GCM encrypt failed");
        e["original"] = "";
        e["original_enc"] = base64_encode(*sealed);
        e["nonce"] = base64_encode(*nonce);
        e["enc"] = kEncTag;
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::expected<std::vector<Json>, DemaskMapCryptoError> unprotect_with(const std::vector<Json>& entries,
                                                                      const KeyFn& get_key) {
  bool any = false;
  for (const Json& e : entries) any = any || (e.is_object() && has_enc_tag(e));
  if (!any) return entries;
  auto key = get_key();
  if (!key) return std::unexpected(key.error());
  std::vector<Json> out;
  out.reserve(entries.size());
  for (const Json& entry : entries) {
    if (!entry.is_object() || !has_enc_tag(entry)) {
      out.push_back(entry);
      continue;
    }
    const std::string* enc = string_at(entry, "original_enc");
    if (enc == nullptr) return fail("missing original_enc on encrypted entry");
    const std::string* nonce_text = string_at(entry, "nonce");
    if (nonce_text == nullptr) return fail("missing nonce on encrypted entry");
    auto sealed = base64_decode(orvek::text::trim(*enc));
    if (!sealed) return fail("invalid demask ciphertext encoding");
    auto nonce = base64_decode(orvek::text::trim(*nonce_text));
    if (!nonce) return fail("invalid demask nonce encoding");
    if (nonce->size() != detail::kNonceSize) return fail("invalid demask nonce length");
    auto plain = detail::aes_gcm_open(*key, *nonce, *sealed);
    if (!plain) return fail("AES-GCM decrypt failed");
    if (!orvek::text::is_valid_utf8(*plain)) return fail("demask original is not UTF-8");
    Json e = entry;
    e["original"] = std::move(*plain);
    e.erase("original_enc");
    e.erase("nonce");
    e.erase("enc");
    out.push_back(std::move(e));
  }
  return out;
}

KeyFn key_in(const fs::path& key_dir, CredentialStore& store) {
  return [&key_dir, &store] { return load_or_create_key(key_dir, store); };
}

std::expected<MapKey, DemaskMapCryptoError> default_key() {
  auto dir = default_key_directory();
  if (!dir) return std::unexpected(dir.error());
  return load_or_create_key(*dir);
}

}  // namespace

std::expected<std::vector<Json>, DemaskMapCryptoError> protect_mapping(const std::vector<Json>& entries,
                                                                       const fs::path& key_dir,
                                                                       CredentialStore& store) {
  return protect_with(entries, key_in(key_dir, store));
}

std::expected<std::vector<Json>, DemaskMapCryptoError> unprotect_mapping(const std::vector<Json>& entries,
                                                                         const fs::path& key_dir,
                                                                         CredentialStore& store) {
  return unprotect_with(entries, key_in(key_dir, store));
}

std::expected<std::vector<Json>, DemaskMapCryptoError> protect_mapping(const std::vector<Json>& entries) {
  return protect_with(entries, default_key);
}

std::expected<std::vector<Json>, DemaskMapCryptoError> unprotect_mapping(const std::vector<Json>& entries) {
  return unprotect_with(entries, default_key);
}

}  // namespace orvek::crypto
