// Whole-file reads with POSIX calls. Tested through tests/config/loader_test.cpp.
#include "config/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace orvek::config::detail {

// Pairs a reader that reports failure as a bare errno value with a formatter that turns such a
// value into text for a message.
std::expected<std::string, int> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string out;
  char buf[16384];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal cut this read short before it delivered bytes; what `out` already holds stays
      // valid.
      if (errno == EINTR) continue;
      // close may overwrite errno, so the read's own error is saved first.
      const int err = errno;
      ::close(fd);
      return std::unexpected(err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

}  // namespace orvek::config::detail
