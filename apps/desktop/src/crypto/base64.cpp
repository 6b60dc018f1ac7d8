// Standard Base64 with a strict decoder. Tested by tests/crypto/base64_test.cpp.
#include "crypto/base64.h"

#include <array>
#include <cstdint>

namespace orvek::crypto {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kAlphabet, built at compile time: 'A' maps to 0, '/' to 63, and every other byte, "="
// included, to -1. The decoder relies on that negative mark.
constexpr std::array<int8_t, 256> make_table() {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  for (size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  // Four characters per started group of three bytes: 3 bytes give 4, 4 bytes give 8, none gives
  // an empty text. Filling with "=" up front leaves the padding already in place.
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  char* o = out.data();
  const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The absent bytes count as zero, which gives the zero unused bits the decoder demands. "Al"
    // becomes 0x416C00 and is written as "QWw=".
    const uint32_t v = (uint32_t(in[i]) << 16) | (rest == 2 ? uint32_t(in[i + 1]) << 8 : 0);
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    if (rest == 2) *o = kAlphabet[(v >> 6) & 63];  // the rest stays "="
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  const size_t pad = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  // Each "=" stands for one byte less: "QWw=" gives 4 / 4 * 3 - 1 = 2.
  std::string out(text.size() / 4 * 3 - pad, '\0');
  char* o = out.data();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  // Whole groups first; the last group may hold the padding.
  const size_t whole = text.size() - (pad > 0 ? 4 : 0);
  for (size_t i = 0; i < whole; i += 4) {
    // Four valid indices fill 24 bits and leave the sign clear; a -1 keeps its sign through shift
    // and OR, so one test covers all four characters.
    const int32_t v = (int32_t(kTable[in[i]]) << 18) | (int32_t(kTable[in[i + 1]]) << 12) |
                      (int32_t(kTable[in[i + 2]]) << 6) | int32_t(kTable[in[i + 3]]);
    if (v < 0) return std::nullopt;  // a character outside the alphabet ("=" too) sets the sign
    *o++ = char((v >> 16) & 0xFF);
    *o++ = char((v >> 8) & 0xFF);
    *o++ = char(v & 0xFF);
  }
  if (pad == 0) return out;
  const unsigned char* g = in + whole;
  // With two "=" the third character is padding, so it counts as 0 instead of being looked up and
  // refused. "====" still fails, on `a`.
  const int8_t a = kTable[g[0]], b = kTable[g[1]], c = pad == 1 ? kTable[g[2]] : int8_t{0};
  if (a < 0 || b < 0 || c < 0) return std::nullopt;
  const uint32_t v = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6);
  // "QQ==" gives 0x410000 and decodes to "A"; "QR==" gives 0x411000, whose leftover 0x1000 is
  // refused, or two texts would decode to the same byte.
  if ((pad == 2 ? v & 0xFFFF : v & 0xFF) != 0) return std::nullopt;  // non-zero unused bits
  *o++ = char((v >> 16) & 0xFF);
  if (pad == 1) *o = char((v >> 8) & 0xFF);
  return out;
}

}  // namespace orvek::crypto
