// Reading files whose names come from outside (requests, the environment,
// the models directory) without trusting what those names point at.
//
//   auto text = zorvin::files::read_regular(dir / "registry.json", 16 << 20);
//   if (!text) log(text.error().text);   // "not a regular file", "No such file
//                                        // or directory (os error 2)", ...
//
// A FIFO, a device (a link to /dev/zero), a socket or a directory under an
// accepted name is refused instead of blocking the service or being read
// without end: the open never waits (O_NONBLOCK) and only regular files are
// kept. A path holding a NUL byte would be cut short by the system, so it is
// refused as one that cannot be opened. Tested by tests/models/files_test.cpp.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace zorvin::files {

struct FileError {
  int os_code = 0;   // errno of the failing call; 0 for a refusal of our own
  std::string text;  // readable, ready to follow "open <path>: " and the like
};

// An open descriptor, closed when dropped.
class Fd {
 public:
  explicit Fd(int fd = -1) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  [[nodiscard]] int get() const noexcept { return fd_; }
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Opens a regular file for reading (links followed) without ever waiting on
// what the path names; reads on the result block as usual. A directory fails
// with EISDIR, as reading it would; other kinds with "not a regular file".
[[nodiscard]] std::expected<Fd, FileError> open_regular(const std::string& path);
[[nodiscard]] inline std::expected<Fd, FileError> open_regular(const std::filesystem::path& path) {
  return open_regular(path.native());
}

// The whole of a regular file; a file longer than `max_bytes` is refused
// with "file is larger than <max_bytes> bytes" (os_code 0).
[[nodiscard]] std::expected<std::string, FileError> read_regular(const std::string& path, std::size_t max_bytes);
[[nodiscard]] inline std::expected<std::string, FileError> read_regular(const std::filesystem::path& path,
                                                                        std::size_t max_bytes) {
  return read_regular(path.native(), max_bytes);
}

}  // namespace zorvin::files
