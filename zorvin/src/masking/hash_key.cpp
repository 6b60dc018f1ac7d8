// Key of the "hash" strategy. Tested by tests/masking/hash_key_test.cpp.
#include "hash_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace zorvin::masking {
namespace {

// Needs a non-empty `path`, since front() of an empty string is undefined; hash_key sends the
// empty path to process_key instead. Once the file is open, every way out closes `fd`.
std::expected<HashKey, std::string> read_key_file(const std::string& path) {
  if (path.front() != '/') return std::unexpected(fmt::format("hash key file {} is not an absolute path", path));
  // Opened without blocking: a FIFO or a device at the key's path must not
  // hold the only request thread. The descriptor is checked, then read in
  // blocking mode within the checked size.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    return std::unexpected(fmt::format("cannot open hash key file {}: {}", path,
                                       err == ELOOP ? "it is a symbolic link" : std::strerror(err)));
  }
  struct stat st {};
  // The order matters: `st` is filled only when fstat succeeds, and st_size is a byte count to
  // rely on only for a regular file.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kHashKeyBytes)) {
    ::close(fd);
    return std::unexpected(
        fmt::format("hash key file {} is not a regular file of exactly {} bytes", path, kHashKeyBytes));
  }
  if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    // Saved before close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    return std::unexpected(fmt::format("cannot read hash key file {}: {}", path, std::strerror(err)));
  }
  HashKey key{};
  std::size_t got = 0;
  while (got < key.size()) {
    const ssize_t n = ::read(fd, key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    // End of file (0) and a real error both stop here with `got` short, and the size check below
    // reports them alike.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // A file that grew after fstat is refused as well.
  unsigned char extra = 0;
  // The extra byte is tried only after a full key: a file grown to 33 bytes returns 1 here.
  const bool longer = got == key.size() && ::read(fd, &extra, 1) > 0;
  ::close(fd);
  if (got != key.size() || longer) {
    // Unlike a plain memset, this wipe is not optimised away although `key` is not read again.
    OPENSSL_cleanse(key.data(), key.size());
    return std::unexpected(fmt::format("hash key file {} does not hold exactly {} bytes", path, kHashKeyBytes));
  }
  return key;
}

std::expected<HashKey, std::string> process_key() {
  HashKey key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    return std::unexpected(std::string("cannot make a hash key: no random bytes"));
  }
  std::fprintf(stderr,
               "zorvin: ORVEK_MASKING__HASH_KEY_FILE is not set; hash replacements use a key of this process "
               "only\n");
  return key;
}

}  // namespace

std::expected<HashKey, std::string> hash_key(const std::string& path) {
  // Held through the file read or key making, so threads racing on first use get one key; two
  // random keys would give one value two digests.
  static std::mutex lock;
  static std::map<std::string, HashKey> keys;  // by file; "" for the process's own
  std::lock_guard guard(lock);
  if (auto it = keys.find(path); it != keys.end()) return it->second;
  auto key = path.empty() ? process_key() : read_key_file(path);
  // Only a success is kept, so after a failure the next call tries again.
  if (key) keys.emplace(path, *key);
  return key;
}

std::string keyed_digest_hex(const HashKey& key, std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), digest, &len);
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    // High half first, and zeros are kept: byte 0x0A gives "0a", so SHA-256's 32 bytes always fill
    // 64 digits.
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 0xF]);
  }
  return out;
}

}  // namespace zorvin::masking
