// See files.h.
#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <orvek/text/text.h>

namespace zorvin::files {

// Opens and reads regular files only, returning either the result or a FileError that carries an
// errno value, or 0 for a refusal decided here. read_regular gets its descriptor from
// open_regular, and since an Fd owns it, each early return closes it. Assigning one Fd to another
// closes the descriptor held before and takes over the other's through release.
Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<Fd, FileError> open_regular(const std::string& path) {
  // c_str() would end at the first NUL, so open would act on a shorter path than the caller gave.
  if (path.find('\0') != std::string::npos) return std::unexpected(FileError{0, "path holds a NUL byte"});
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) {
    // Copied at once, because later calls, including the close in ~Fd, may change errno.
    const int code = errno;
    return std::unexpected(FileError{code, orvek::text::os_error_text(code)});
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    const int code = errno;
    return std::unexpected(FileError{code, orvek::text::os_error_text(code)});
  }
  // A directory fails as its read would have ("Is a directory"); the other
  // kinds are refused here, before anything waits on them.
  if (S_ISDIR(st.st_mode)) return std::unexpected(FileError{EISDIR, orvek::text::os_error_text(EISDIR)});
  if (!S_ISREG(st.st_mode)) return std::unexpected(FileError{0, "not a regular file"});
  const int flags = ::fcntl(fd.get(), F_GETFL);
  // Non-blocking mode was needed only for the open; failing to clear it is not treated as an
  // error.
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::expected<std::string, FileError> read_regular(const std::string& path, std::size_t max_bytes) {
  auto fd = open_regular(path);
  if (!fd) return std::unexpected(std::move(fd.error()));
  std::string out;
  struct stat st {};
  // The size is only a hint for reserve; the loop below goes by what read returns.
  if (::fstat(fd->get(), &st) == 0 && st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) <= max_bytes)
    out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      return std::unexpected(FileError{code, orvek::text::os_error_text(code)});
    }
    if (n == 0) break;
    // out never exceeds max_bytes, so the subtraction cannot wrap: with a limit of 10 and 8 bytes
    // held, 2 more pass and 3 fail.
    if (static_cast<std::size_t>(n) > max_bytes - out.size())
      return std::unexpected(FileError{0, fmt::format("file is larger than {} bytes", max_bytes)});
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace zorvin::files
