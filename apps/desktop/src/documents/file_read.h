// Reading a document or source file once, from one descriptor (internal to
// orvek_documents): every extractor and the in-place export open the file
// they were given this way, after the path check.
//
//   auto file = detail::OpenedFile::open(canonical, limits.max_size_mb);
//   if (!file) return detail::document_error(file.error(), "permission denied reading PDF");
//   auto bytes = file->read_all();            // at most file->size() bytes, from the same descriptor
//
// The path check ran on the name; what is opened may have been swapped since
// by another process. So the file is opened with O_NOFOLLOW | O_NONBLOCK |
// O_CLOEXEC (a link in its place fails, a FIFO or a device opens without
// waiting for a peer), the descriptor itself must be a regular file of at
// most the limit, and only then is it made blocking again. Nothing read
// through it can block or run past the size it was checked at: a file that
// grows meanwhile is read to that size, one that shrinks to its end.
// Thread-compatible. Tested by tests/documents/file_read_test.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "documents/errors.h"

namespace orvek::security {
struct PathSecurityError;
}  // namespace orvek::security

namespace orvek::documents::detail {

struct ReadError {
  enum class Kind {
    System,    // open or read failed
    NotAFile,  // the descriptor is no regular file (a FIFO, a device, a folder)
    TooLarge,  // `size` bytes, over `limit_mb`
  };
  Kind kind = Kind::System;
  // The system's error; for NotAFile "not a regular file", for TooLarge
  // "File too large", so that every kind reads as one text.
  std::error_code system;
  std::uint64_t size = 0;
  std::uint64_t limit_mb = 0;
};

class OpenedFile {
 public:
  // limit_mb as the path check reads it (security::size_limit_bytes).
  [[nodiscard]] static std::expected<OpenedFile, ReadError> open(const std::filesystem::path& path,
                                                                 std::uint64_t limit_mb);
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
[[nodiscard]] std::expected<std::string, ReadError> read_whole_file(const std::filesystem::path& path,
                                                                    std::uint64_t limit_mb);

// The extractor's error for a failed read: access denied is
// PERMISSION_DENIED with `permission_text` (IO_ERROR when that is empty),
// a file that is no regular file (any longer) or another system error
// IO_ERROR, and one grown past the limit FILE_TOO_LARGE, as the path check
// would have answered it.
[[nodiscard]] DocumentError document_error(const ReadError& error, std::string_view permission_text);

// The import's error for a failed path check (the document manager's table).
[[nodiscard]] DocumentError document_error(const security::PathSecurityError& error);

[[nodiscard]] inline bool is_access_denied(std::error_code ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

}  // namespace orvek::documents::detail
