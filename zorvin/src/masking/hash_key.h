// The key of the "hash" strategy and the keyed digest it writes. A bare
// digest of a national ID or a phone number is undone by trying every
// candidate; under a key of the installation it is not, while one value
// still gives one replacement across the user's documents.
//
//   auto key = hash_key(config.masking.hash_key_file);   // read once per file
//   if (key) keyed_digest_hex(*key, "Ali");               // 64 hex digits
//
// The file is named by an absolute path and holds exactly 32 bytes; it is
// opened once, without following a symbolic link and without blocking, and
// read within the size checked on that descriptor, so a FIFO or a device at
// the path is refused at once instead of holding the request thread. With no file named, a key made
// once for this process serves, and one warning says so on standard error.
// The key never appears in a message. Tested by
// tests/masking/hash_key_test.cpp.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace zorvin::masking {

inline constexpr std::size_t kHashKeyBytes = 32;
using HashKey = std::array<unsigned char, kHashKeyBytes>;

// The key of the file at `path` (read at its first use, then kept), or of
// this process when `path` is empty; else why there is none.
std::expected<HashKey, std::string> hash_key(const std::string& path);

// HMAC-SHA-256 of `text` under `key`, as 64 lower-case hexadecimal digits.
std::string keyed_digest_hex(const HashKey& key, std::string_view text);

}  // namespace zorvin::masking
