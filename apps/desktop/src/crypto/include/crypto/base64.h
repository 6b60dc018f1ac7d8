// Standard Base64 (alphabet with "+" and "/", "=" padding), used for the
// protected demasking map and for exported file bytes.
//
//   auto text = orvek::crypto::base64_encode("Ali");     // "QWxp"
//   auto back = orvek::crypto::base64_decode(text);      // "Ali"
//
// The decoder is strict: the length is a multiple of 4, padding appears only
// at the end (at most two "="), every other character is in the alphabet, and
// the unused bits of the last group are zero, so each byte string has exactly
// one accepted text. White space is not skipped: callers trim first.
// Tested by tests/crypto/base64_test.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvek::crypto {

[[nodiscard]] std::string base64_encode(std::string_view bytes);

// nullopt when `text` is not canonical standard Base64.
[[nodiscard]] std::optional<std::string> base64_decode(std::string_view text);

}  // namespace orvek::crypto
