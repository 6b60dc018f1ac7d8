// Finding and creating the per-installation key files, and the mapping key
// on top of them. Tested by tests/crypto/key_store_test.cpp and
// tests/crypto/demask_map_test.cpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "aes_gcm.h"
#include "crypto/base64.h"
#include "crypto/demask_map.h"
#include "crypto/key_store.h"
#include "orvek/protocol/protocol.h"
#include "utils/file_read.h"
#include "utils/runtime_paths.h"

namespace orvek::crypto {
namespace {

namespace fs = std::filesystem;

// Loads a 32-byte key from its file, or makes one when the file is missing, and hands back the key
// or its path. Reading goes through open_key_file; just ENOENT and ENOTDIR lead on to
// create_key_file, so a key file that is damaged or unreadable is reported and left as it is.
// Creation fills and syncs a temporary file before linking it to the final name, so that name
// appears with a whole key behind it. The demask map key has a further source: load_or_create_key
// asks a credential store first and falls back to the file.
std::unexpected<KeyFileError> key_error(std::string message) {
  return std::unexpected(KeyFileError{std::move(message)});
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Owns one descriptor and closes it on scope exit, which covers the early error returns in
// create_key_file. A negative value from a failed open is held but not closed; copying is deleted
// because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// The caller must pass at least 32 bytes, since the copy length comes from the key and not from
// the input.
SecretKey to_key(std::string_view bytes) {
  SecretKey key{};
  std::memcpy(key.data(), bytes.data(), key.size());
  return key;
}

// The key file is opened once and never through a link (utils/file_read.h):
// a FIFO, a device or a link in its place fails at once, as does a file of
// any size but 32 bytes.
std::expected<LoadedKey, utils::ReadError> open_key_file(const fs::path& path) {
  auto bytes = utils::read_whole_file(path, utils::SizeLimit::bytes(sizeof(SecretKey)));
  if (!bytes) return std::unexpected(bytes.error());
  // A short file gets the TooLarge kind as well, because key_file_error turns that kind into the
  // length message: a hash key file of 31 bytes gives "invalid hash key length".
  if (bytes->size() != sizeof(SecretKey)) {
    return std::unexpected(utils::ReadError{utils::ReadError::Kind::TooLarge, {}, bytes->size(), sizeof(SecretKey)});
  }
  return LoadedKey{to_key(*bytes), false};
}

std::expected<LoadedKey, KeyFileError> key_file_error(const utils::ReadError& error, const KeyFile& key) {
  if (error.kind == utils::ReadError::Kind::TooLarge) return key_error("invalid " + std::string(key.name) + " length");
  return key_error("failed to read " + std::string(key.name) + ": " + error.system.message());
}

std::expected<LoadedKey, KeyFileError> read_key_file(const fs::path& path, const KeyFile& key) {
  auto loaded = open_key_file(path);
  if (!loaded) return key_file_error(loaded.error(), key);
  return *loaded;
}

// A write may take just part of the data, so the loop drops what was written and goes on: if 20 of
// 32 bytes went out, the next call gets the last 12. EINTR is retried; on false, errno still holds
// the cause for the caller.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void sync_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Writes the key to a private temporary file and links it into place; the
// link fails when another caller published a key first, whose key then wins.
std::expected<LoadedKey, KeyFileError> create_key_file(const fs::path& path, const KeyFile& key) {
  const std::string name(key.name);
  const fs::path folder = path.parent_path();
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (ec) return key_error("failed to create key directory: " + ec.message());
  // EEXIST is accepted because the folder may be there already or another caller may have just
  // made it. The is_directory check below then rejects a plain file of that name.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return key_error("failed to create key directory: " + errno_text(errno));
  if (!fs::is_directory(folder, ec)) return key_error("failed to create key directory: " + errno_text(ENOTDIR));

  auto random = detail::secure_random(32);
  auto suffix = detail::secure_random(8);
  if (!random || !suffix) return key_error("failed to write " + name + ": random source failed");
  std::string tag;
  // Each random byte gives one hex digit from its low four bits, so the tag has 8 characters; byte
  // 171 gives 171 % 16 = 11, "b".
  for (unsigned char c : *suffix) tag += "0123456789abcdef"[c % 16];
  const fs::path tmp = folder / ("." + std::string(key.file_name) + "." + tag);
  {
    Fd fd(::open(tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return key_error("failed to write " + name + ": " + errno_text(errno));
    if (!write_all(fd.get(), *random) || ::fsync(fd.get()) != 0) {
      // Saved first, because unlink may overwrite errno.
      int err = errno;
      ::unlink(tmp.c_str());
      return key_error("failed to write " + name + ": " + errno_text(err));
    }
  }
  int rc = ::link(tmp.c_str(), path.c_str());
  int err = errno;
  ::unlink(tmp.c_str());
  if (rc != 0) {
    // Losing the race is no failure: the key made here is dropped and the published one is read,
    // with created false.
    if (err == EEXIST) return read_key_file(path, key);
    return key_error("failed to write " + name + ": " + errno_text(err));
  }
  // Syncing the folder makes the new name durable, as the earlier fsync covered just the file's
  // contents. It is best effort, and a failure here is not reported.
  sync_dir(folder);
  return LoadedKey{to_key(*random), true};
}

}  // namespace

std::optional<fs::path> installation_key_directory() {
  auto paths = utils::runtime_paths();
  if (!paths || paths->data_root.empty()) return std::nullopt;
  return paths->data_root;
}

fs::path key_file_path(const fs::path& key_dir, const KeyFile& key) { return key_dir / "keys" / key.file_name; }

std::expected<LoadedKey, KeyFileError> load_or_create_key_file(const fs::path& key_dir, const KeyFile& key) {
  const fs::path path = key_file_path(key_dir, key);
  auto loaded = open_key_file(path);
  if (loaded) return *loaded;
  // No file there (or no folder on the way): made.
  if (loaded.error().os_code() == ENOENT || loaded.error().os_code() == ENOTDIR) return create_key_file(path, key);
  return key_file_error(loaded.error(), key);
}

std::expected<fs::path, KeyFileError> ensure_key_file(const fs::path& key_dir, const KeyFile& key) {
  auto loaded = load_or_create_key_file(key_dir, key);
  if (!loaded) return std::unexpected(loaded.error());
  std::error_code ec;
  fs::path absolute = fs::absolute(key_file_path(key_dir, key), ec);
  if (ec) return key_error("failed to read " + std::string(key.name) + ": " + ec.message());
  return absolute;
}

std::expected<fs::path, DemaskMapCryptoError> default_key_directory() {
  if (auto dir = installation_key_directory()) return *dir;
  return std::unexpected(DemaskMapCryptoError{"demask map key unavailable"});
}

// A stored value is used only if it decodes to exactly 32 bytes, and then the key file is not
// touched. Anything else falls through to the file, and only a key newly made there is copied to
// the store.
std::expected<MapKey, DemaskMapCryptoError> load_or_create_key(const fs::path& key_dir, CredentialStore& store) {
  if (auto stored = store.lookup(kCredentialService, kCredentialAccount)) {
    auto bytes = base64_decode(orvek::text::trim(*stored));
    if (bytes && bytes->size() == 32) return to_key(*bytes);
  }
  auto loaded = load_or_create_key_file(key_dir, kDemaskMapKey);
  if (!loaded) return std::unexpected(DemaskMapCryptoError{std::move(loaded.error().message)});
  if (loaded->created) {
    const std::string_view bytes(reinterpret_cast<const char*>(loaded->key.data()), loaded->key.size());
    store.store(kCredentialService, kCredentialAccount, base64_encode(bytes));
  }
  return loaded->key;
}

}  // namespace orvek::crypto
