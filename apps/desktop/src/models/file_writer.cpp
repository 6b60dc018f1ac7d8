// A buffered download file. Tested through tests/models/download_test.cpp.
#include "models/file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "models/util.h"

namespace orvek::models::detail {

// Bytes still in the buffer are dropped here, not written: only finish() flushes them.
BufferedFile::~BufferedFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, Error> BufferedFile::create(const std::filesystem::path& path) {
  // Removes a link itself, not its target. A missing entry (ENOENT) is fine; O_EXCL then fails the
  // open if something has appeared there since.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(os_failure(errno));
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd_ < 0) return std::unexpected(os_failure(errno));
  return {};
}

std::expected<void, Error> BufferedFile::write_all(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_failure(errno));
    }
    // The system may take fewer bytes than asked, so the loop moves on by n.
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, Error> BufferedFile::write(std::string_view bytes) {
  // Flush first to keep the order: with 8000 of 8192 bytes used, a 500-byte chunk writes out the
  // 8000, then is buffered.
  if (used_ + bytes.size() > buffer_.size() && used_ > 0) {
    if (auto ok = write_all(buffer_.data(), used_); !ok) return ok;
    used_ = 0;
  }
  if (bytes.size() >= buffer_.size()) return write_all(bytes.data(), bytes.size());
  std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return {};
}

std::expected<void, Error> BufferedFile::finish() {
  if (used_ > 0) {
    if (auto ok = write_all(buffer_.data(), used_); !ok) return ok;
    used_ = 0;
  }
  const int fd = fd_;
  // Cleared before the close, so the destructor never closes the descriptor twice, even when close
  // fails.
  fd_ = -1;
  if (::close(fd) != 0) return std::unexpected(os_failure(errno));
  return {};
}

}  // namespace orvek::models::detail
