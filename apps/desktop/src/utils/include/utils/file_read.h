// Reading a file once, from one descriptor: every file the desktop reads
// itself (documents, key files, rule files, configuration, manifests, the
// files the page reads) is opened this way.
//
//   auto file = utils::OpenedFile::open(path, utils::SizeLimit::mebibytes(limit_mb));
//   if (!file) return fail(file.error().text());   // "not a regular file", …
//   auto bytes = file->read_all();                 // at most file->size() bytes, from the same descriptor
//
//   auto text = utils::read_whole_file(user_toml, utils::SizeLimit::bytes(4 << 20), utils::Links::Follow);
//
// What is opened may not be what a name named a moment before (another
// process may swap it), so the file is opened with O_NOFOLLOW | O_NONBLOCK |
// O_CLOEXEC | O_NOCTTY (a link in its place fails, a FIFO or a device opens
// without waiting for a peer), the descriptor itself must be a regular file
// of at most the limit, and only then is it made blocking again. Nothing read
// through it can block or run past the size it was checked at: a file that
// grows meanwhile is read to that size, one that shrinks to its end.
// Links::Follow resolves the links of the path first (a user's file may be a
// link to where it is kept), then opens the result the same way.
// Thread-compatible. Tested by tests/utils/file_read_test.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

namespace orvek::utils {

struct ReadError {
  enum class Kind {
    System,    // open or read failed (a folder: EISDIR)
    NotAFile,  // the descriptor is no regular file (a FIFO, a device, a socket)
    TooLarge,  // `size` bytes, over `limit`
  };
  Kind kind = Kind::System;
  // The system's error; for NotAFile "not a regular file", for TooLarge
  // "File too large", so that every kind reads as one text.
  std::error_code system;
  std::uint64_t size = 0;
  std::uint64_t limit = 0;  // bytes

  // System: "<strerror> (os error N)"; NotAFile: "not a regular file";
  // TooLarge: "file is <size> bytes; the limit is <limit> bytes".
  [[nodiscard]] std::string text() const;
  // The errno of a System error, else 0.
  [[nodiscard]] int os_code() const { return kind == Kind::System ? system.value() : 0; }
};

// The largest size a reader accepts.
class SizeLimit {
 public:
  [[nodiscard]] static constexpr SizeLimit bytes(std::uint64_t n) { return SizeLimit(n); }
  // Saturates: a limit past 2^64 bytes is none.
  [[nodiscard]] static constexpr SizeLimit mebibytes(std::uint64_t n) {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    return SizeLimit(n > std::numeric_limits<std::uint64_t>::max() / kMiB ? std::numeric_limits<std::uint64_t>::max()
                                                                          : n * kMiB);
  }
  [[nodiscard]] constexpr std::uint64_t value() const { return bytes_; }

 private:
  explicit constexpr SizeLimit(std::uint64_t n) : bytes_(n) {}
  std::uint64_t bytes_;
};

enum class Links {
  Refuse,  // a link at the path fails (ELOOP)
  Follow,  // the path's links are resolved first
};

class OpenedFile {
 public:
  [[nodiscard]] static std::expected<OpenedFile, ReadError> open(const std::filesystem::path& path, SizeLimit limit,
                                                                 Links links = Links::Refuse);
  // The same check for `name` inside the folder open as `dir_fd`, opened with
  // `flags` (O_RDONLY, or a write mode with `mode` for a file it creates),
  // never through a link; the limit applies to what the file holds.
  [[nodiscard]] static std::expected<OpenedFile, ReadError> open_at(int dir_fd, const std::filesystem::path& name,
                                                                    int flags, SizeLimit limit, unsigned mode = 0666);
  OpenedFile(OpenedFile&& other) noexcept;
  OpenedFile& operator=(OpenedFile&& other) noexcept;
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
  ~OpenedFile();

  [[nodiscard]] int fd() const noexcept { return fd_; }
  // The size the descriptor was checked at.
  [[nodiscard]] std::uint64_t size() const noexcept { return size_; }
  // The descriptor, now the caller's to close.
  [[nodiscard]] int release() noexcept;
  // The first size() bytes, or fewer when the file shrank since.
  [[nodiscard]] std::expected<std::string, ReadError> read_all() const;

 private:
  OpenedFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// open, then read_all.
[[nodiscard]] std::expected<std::string, ReadError> read_whole_file(const std::filesystem::path& path, SizeLimit limit,
                                                                    Links links = Links::Refuse);

[[nodiscard]] inline bool is_access_denied(std::error_code ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

}  // namespace orvek::utils
