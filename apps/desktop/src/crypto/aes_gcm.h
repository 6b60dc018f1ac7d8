// AES-256-GCM with a 96-bit nonce, a 128-bit tag appended to the ciphertext
// and no associated data (OpenSSL EVP). Internal to orvek_crypto.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvek::crypto::detail {

inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;

// `n` bytes from the operating system's secure random source, or nullopt.
[[nodiscard]] std::optional<std::string> secure_random(size_t n);

// ciphertext || tag, or nullopt on a library failure.
[[nodiscard]] std::optional<std::string> aes_gcm_seal(const std::array<uint8_t, 32>& key, std::string_view nonce,
                                                      std::string_view plaintext);

// The plaintext, or nullopt when the tag does not verify.
[[nodiscard]] std::optional<std::string> aes_gcm_open(const std::array<uint8_t, 32>& key, std::string_view nonce,
                                                      std::string_view sealed);

}  // namespace orvek::crypto::detail
