// Protect and unprotect the originals of a demasking map.
// Tested by tests/crypto/demask_map_test.cpp.
#include "crypto/demask_map.h"

#include <algorithm>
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

// True for a string `enc` equal to kEncTag; a missing, non-string or different value makes the
// entry count as unprotected.
bool has_enc_tag(const Json& entry) {
  auto it = entry.find("enc");
  return it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == kEncTag;
}

// The pointer refers into `entry`: it lasts until that member is changed or removed, so callers
// finish with it before overwriting the field.
const std::string* string_at(const Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

struct Sealed {
  std::string text;   // Base64 of ciphertext || tag
  std::string nonce;  // Base64 of the nonce
};

// Draws a new nonce on each call, because repeating one under the same key breaks GCM. An entry's
// original and its spellings therefore carry separate nonces. "Ali" seals to 3 + 16 = 19 bytes,
// which is 28 Base64 characters.
std::expected<Sealed, DemaskMapCryptoError> seal(const MapKey& key, std::string_view plain) {
  auto nonce = detail::secure_random(detail::kNonceSize);
  if (!nonce) return fail("AES-GCM encrypt failed");
  auto sealed = detail::aes_gcm_seal(key, *nonce, plain);
  if (!sealed) return fail("AES-GCM encrypt failed");
  return Sealed{base64_encode(*sealed), base64_encode(*nonce)};
}

// Checks run from the outside in, each with its own message: nonce present, both encodings, nonce
// length, tag, then UTF-8. A null `nonce_text` means the entry had no string under the nonce key.
std::expected<std::string, DemaskMapCryptoError> open(const MapKey& key, const std::string& text,
                                                      const std::string* nonce_text) {
  if (nonce_text == nullptr) return fail("missing nonce on encrypted entry");
  // The decoder refuses white space, so surrounding blanks are trimmed off first.
  auto sealed = base64_decode(orvek::text::trim(text));
  if (!sealed) return fail("invalid demask ciphertext encoding");
  auto nonce = base64_decode(orvek::text::trim(*nonce_text));
  if (!nonce) return fail("invalid demask nonce encoding");
  // aes_gcm_open would refuse this too, but the caller would then see the general decrypt failure
  // instead of the nonce message.
  if (nonce->size() != detail::kNonceSize) return fail("invalid demask nonce length");
  auto plain = detail::aes_gcm_open(key, *nonce, *sealed);
  if (!plain) return fail("AES-GCM decrypt failed");
  // The result goes into a JSON string, which must be UTF-8, so a verified tag alone is not
  // enough.
  if (!orvek::text::is_valid_utf8(*plain)) return fail("demask original is not UTF-8");
  return std::move(*plain);
}

// The entry's `spellings` when they are texts and one of them is not empty.
bool spellings_to_seal(const Json& entry) {
  auto it = entry.find("spellings");
  if (it == entry.end() || !it->is_array()) return false;
  // One non-string element rejects the whole list, since unprotecting accepts lists of strings
  // alone. An empty list or ["", ""] has nothing to hide and stays as it is.
  bool any = false;
  for (const Json& s : *it) {
    if (!s.is_string()) return false;
    any = any || !s.get_ref<const std::string&>().empty();
  }
  return any;
}

// Empties the texts but keeps the array's length: ["Ali", "Aly"] becomes ["", ""]. Elements that
// are not strings are left alone.
void blank_spellings(Json& entry) {
  auto it = entry.find("spellings");
  if (it == entry.end() || !it->is_array()) return;
  for (Json& s : *it) {
    if (s.is_string()) s = "";
  }
}

std::expected<std::vector<Json>, DemaskMapCryptoError> protect_with(const std::vector<Json>& entries,
                                                                    const KeyFn& get_key) {
  // Fetched once, so the whole list is sealed under one key, and a key failure ends the call
  // before any entry is handled.
  auto key = get_key();
  if (!key) return std::unexpected(key.error());
  std::vector<Json> out;
  out.reserve(entries.size());
  for (const Json& entry : entries) {
    // Works on a copy, so the caller's list keeps its plain texts even when a later entry fails.
    // Values that are not objects pass through unchanged.
    Json e = entry;
    if (e.is_object()) {
      const std::string* original = string_at(e, "original");
      // Already sealed: the ciphertext and nonce stay, and just the plain text is cleared. Sealing
      // again would encrypt the blank or leftover `original` over the real one.
      if (has_enc_tag(e) && string_at(e, "original_enc") != nullptr) {
        e["original"] = "";
      } else if (original != nullptr && !original->empty()) {
        // `original` points into `e`, so sealing has to come before the field is blanked.
        auto sealed = seal(*key, *original);
        if (!sealed) return std::unexpected(sealed.error());
        e["original"] = "";
        e["original_enc"] = std::move(sealed->text);
        e["nonce"] = std::move(sealed->nonce);
        e["enc"] = kEncTag;
      }
      // Judged apart from `original`, so an entry with one part already sealed gets the other
      // sealed now. Both parts share the one `enc` mark.
      if (has_enc_tag(e) && string_at(e, "spellings_enc") != nullptr) {
        blank_spellings(e);
      } else if (spellings_to_seal(e)) {
        // The list is sealed as one JSON text, such as ["Ali","Aly"], and must be dumped before
        // blank_spellings wipes it.
        auto sealed = seal(*key, e["spellings"].dump());
        if (!sealed) return std::unexpected(sealed.error());
        blank_spellings(e);
        e["spellings_enc"] = std::move(sealed->text);
        e["spellings_nonce"] = std::move(sealed->nonce);
        e["enc"] = kEncTag;
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::expected<std::vector<Json>, DemaskMapCryptoError> unprotect_with(const std::vector<Json>& entries,
                                                                      const KeyFn& get_key) {
  // Looks for a tagged entry before asking for the key, because get_key may create one; a plain
  // list is returned as it came.
  bool any = false;
  for (const Json& e : entries) any = any || (e.is_object() && has_enc_tag(e));
  if (!any) return entries;
  auto key = get_key();
  if (!key) return std::unexpected(key.error());
  std::vector<Json> out;
  out.reserve(entries.size());
  for (const Json& entry : entries) {
    // Plain entries may sit among sealed ones; they are copied through in place, which keeps the
    // order and length of the list.
    if (!entry.is_object() || !has_enc_tag(entry)) {
      out.push_back(entry);
      continue;
    }
    // These point into the untouched `entry`, not the copy `e`, so they stay valid while `e` is
    // being changed.
    const std::string* enc = string_at(entry, "original_enc");
    const std::string* spellings_enc = string_at(entry, "spellings_enc");
    // Either part alone is enough, since an entry with an empty `original` can have sealed
    // spellings. A tag with neither part is an error, not a plain entry.
    if (enc == nullptr && spellings_enc == nullptr) return fail("missing original_enc on encrypted entry");
    Json e = entry;
    if (enc != nullptr) {
      auto plain = open(*key, *enc, string_at(entry, "nonce"));
      if (!plain) return std::unexpected(plain.error());
      e["original"] = std::move(*plain);
    }
    if (spellings_enc != nullptr) {
      auto plain = open(*key, *spellings_enc, string_at(entry, "spellings_nonce"));
      if (!plain) return std::unexpected(plain.error());
      // With exceptions off, bad JSON yields a discarded value; that is not an array, so it fails
      // the check below like any other wrong shape.
      Json spellings = Json::parse(*plain, nullptr, false);
      const bool texts = spellings.is_array() &&
                         std::all_of(spellings.begin(), spellings.end(), [](const Json& t) { return t.is_string(); });
      if (!texts) return fail("demask spellings are not a list of texts");
      e["spellings"] = std::move(spellings);
    }
    // Removes the protection keys, absent ones being ignored, so the entry reads as plain again.
    // Leaving `enc` behind would make a later unprotect fail for want of ciphertext.
    for (const char* key_name : {"original_enc", "nonce", "spellings_enc", "spellings_nonce", "enc"}) {
      e.erase(key_name);
    }
    out.push_back(std::move(e));
  }
  return out;
}

// Captures both arguments by reference, so the result must not outlive them. The callers here use
// it within the same expression.
KeyFn key_in(const fs::path& key_dir, CredentialStore& store) {
  return [&key_dir, &store] { return load_or_create_key(key_dir, store); };
}

// Resolves the directory when called, not when passed along, so unprotecting a plain list works
// before a key directory is available. It uses the system credential store by default.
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
