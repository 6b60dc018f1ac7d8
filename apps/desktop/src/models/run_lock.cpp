// The provisioning locks. Tested by tests/models/ensure_test.cpp and
// tests/install/install_engine_test.cpp.
#include "models/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "models/util.h"

namespace orvek::models::detail {

// Provides two process-wide mutexes, each built on first use, and a file lock that also works
// between processes. FileLock::take opens or creates the file and polls for the lock, which lasts
// until the returned object is destroyed.
std::mutex& model_file_lock() {
  static std::mutex lock;
  return lock;
}

std::mutex& engine_install_lock() {
  static std::mutex lock;
  return lock;
}

std::expected<FileLock, Error> FileLock::take(const std::filesystem::path& file, const std::atomic<bool>* cancel) {
  FileLock lock(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.fd_ < 0)
    return std::unexpected(Error(std::strerror(errno)).with_context(fmt::format("cannot open {}", path_text(file))));
  // Polls every 50 ms instead of blocking so that cancel is noticed while waiting. The lock is
  // tried first: a free one is taken even when cancel is already set.
  while (::flock(lock.fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR)
      return std::unexpected(Error(std::strerror(errno)).with_context(fmt::format("cannot lock {}", path_text(file))));
    if (cancel != nullptr && cancel->load()) return std::unexpected(Error("download cancelled"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return lock;
}

// The source is left with -1, so its destructor closes nothing.
FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // releases the lock
}

}  // namespace orvek::models::detail
