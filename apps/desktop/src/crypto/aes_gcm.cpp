// AES-256-GCM through OpenSSL. Tested by tests/crypto/demask_map_test.cpp.
#include "aes_gcm.h"

#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace orvek::crypto::detail {
namespace {

struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

const unsigned char* u8(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::optional<std::string> secure_random(size_t n) {
  std::string out(n, '\0');
  // RAND_bytes returns 1 on success; any other result drops the buffer, so callers never receive
  // the zero fill as if it were random.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) return std::nullopt;
  return out;
}

std::optional<std::string> aes_gcm_seal(const std::array<uint8_t, 32>& key, std::string_view nonce,
                                        std::string_view plaintext) {
  // The 1 GiB limit keeps the later casts to int in range, since EVP takes lengths as int.
  if (nonce.size() != kNonceSize || plaintext.size() > (1u << 30)) return std::nullopt;
  Ctx ctx(EVP_CIPHER_CTX_new());
  // Order matters: choose the cipher, set the nonce length, then give key and nonce. The nonce is
  // read with the length in force at the last call.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), u8(nonce)) != 1)
    return std::nullopt;
  // GCM ciphertext is as long as the plaintext, so one buffer fits both parts: 3 bytes of text
  // give 19 bytes, the tag starting at offset 3.
  std::string out(plaintext.size() + kTagSize, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int len = 0, fin = 0;
  if (EVP_EncryptUpdate(ctx.get(), o, &len, u8(plaintext), static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), o + len, &fin) != 1)
    return std::nullopt;
  if (static_cast<size_t>(len + fin) != plaintext.size()) return std::nullopt;
  // The tag exists once EncryptFinal has run, so this cannot move above it.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), o + plaintext.size()) != 1)
    return std::nullopt;
  return out;
}

std::optional<std::string> aes_gcm_open(const std::array<uint8_t, 32>& key, std::string_view nonce,
                                        std::string_view sealed) {
  // Exactly 16 bytes is accepted: a tag over an empty plaintext. Anything shorter would make
  // `body` below wrap around.
  if (nonce.size() != kNonceSize || sealed.size() < kTagSize || sealed.size() > (1u << 30)) return std::nullopt;
  const size_t body = sealed.size() - kTagSize;
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), u8(nonce)) != 1)
    return std::nullopt;
  std::string out(body, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int len = 0, fin = 0;
  // What lands in `out` is not yet authenticated; it must not leave this function before
  // DecryptFinal succeeds.
  if (EVP_DecryptUpdate(ctx.get(), o, &len, u8(sealed), static_cast<int>(body)) != 1) return std::nullopt;
  // Copied because the ctrl call takes a non-const pointer, while `sealed` is a read-only view.
  std::string tag(sealed.substr(body));
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1)
    return std::nullopt;
  // This is where the tag is compared. A wrong key, nonce, ciphertext or tag ends here as nullopt,
  // and the decrypted bytes are dropped.
  if (EVP_DecryptFinal_ex(ctx.get(), o + len, &fin) != 1) return std::nullopt;
  out.resize(static_cast<size_t>(len + fin));
  return out;
}

}  // namespace orvek::crypto::detail
