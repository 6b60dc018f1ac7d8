// Reading a file once, from one descriptor checked for what it is.
// Tested by tests/utils/file_read_test.cpp.
#include "utils/file_read.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <orvek/text/text.h>

namespace orvek::utils {
namespace {

// Opens a file, checks the open descriptor's type and size, and reads its contents from that same
// descriptor. The path form may resolve links first, then passes to the folder-relative form,
// where the checks sit; the size recorded there fixes how much is read later. Each failure travels
// as a value with a kind and an error code, turned into text only on request. The opened object
// owns its descriptor until it is moved from, released or destroyed.
ReadError system_error(int err) {
  return ReadError{ReadError::Kind::System, std::error_code(err, std::generic_category())};
}

class NotAFileCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "orvek.file"; }
  std::string message(int) const override { return "not a regular file"; }
};

ReadError not_a_file() {
  // Static because an error_code keeps only a pointer to its category, which must outlive every
  // code handed out.
  static const NotAFileCategory category;
  return ReadError{ReadError::Kind::NotAFile, std::error_code(1, category)};
}

}  // namespace

std::string ReadError::text() const {
  switch (kind) {
    case Kind::NotAFile:
      return system.message();
    case Kind::TooLarge:
      return fmt::format("file is {} bytes; the limit is {} bytes", size, limit);
    case Kind::System:
      break;
  }
  return orvek::text::os_error_text(system.value());
}

std::expected<OpenedFile, ReadError> OpenedFile::open_at(int dir_fd, const std::filesystem::path& name, int flags,
                                                         SizeLimit limit, unsigned mode) {
  const int fd =
      ::openat(dir_fd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, static_cast<mode_t>(mode));
  if (fd < 0) return std::unexpected(system_error(errno));
  // Wrapped at once, so that each early return below closes the descriptor.
  OpenedFile file(fd, 0);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(system_error(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(system_error(EISDIR));  // as reading it would
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_a_file());
  file.size_ = static_cast<std::uint64_t>(st.st_size);
  // A file of exactly the limit passes: with a limit of 100, 100 bytes are accepted and 101
  // refused.
  if (file.size_ > limit.value())
    return std::unexpected(ReadError{ReadError::Kind::TooLarge, std::make_error_code(std::errc::file_too_large),
                                     file.size_, limit.value()});
  // The current flags are read first so that clearing O_NONBLOCK leaves the others in place.
  const int current = ::fcntl(fd, F_GETFL);
  if (current < 0 || ::fcntl(fd, F_SETFL, current & ~O_NONBLOCK) != 0) return std::unexpected(system_error(errno));
  return file;
}

std::expected<OpenedFile, ReadError> OpenedFile::open(const std::filesystem::path& path, SizeLimit limit, Links links) {
  // The system call stops at the first NUL, so a path of "a", NUL, "b" would open "a" instead.
  if (path.native().find('\0') != std::string::npos) return std::unexpected(system_error(EINVAL));
  if (links == Links::Follow) {
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::canonical(path, ec);
    // canonical needs the path to exist, so a missing file is reported from here when links are
    // followed.
    if (ec) return std::unexpected(system_error(ec.value()));
    return open_at(AT_FDCWD, resolved, O_RDONLY, limit);
  }
  return open_at(AT_FDCWD, path, O_RDONLY, limit);
}

OpenedFile::OpenedFile(OpenedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

OpenedFile& OpenedFile::operator=(OpenedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

OpenedFile::~OpenedFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Leaves -1 behind, so the destructor no longer closes the descriptor; the recorded size stays.
int OpenedFile::release() noexcept { return std::exchange(fd_, -1); }

std::expected<std::string, ReadError> OpenedFile::read_all() const {
  std::string out(static_cast<std::size_t>(size_), '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    // Reading at explicit offsets leaves the file position alone, so repeated calls start from the
    // beginning. If 10 bytes arrive as 6 and then 4, the second call asks for 4 at offset 6.
    const ssize_t got = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error(errno));
    }
    if (got == 0) break;  // shrank since the check
    done += static_cast<std::size_t>(got);
  }
  // Cuts off the zero filler that remains when the file ended early.
  out.resize(done);
  return out;
}

std::expected<std::string, ReadError> read_whole_file(const std::filesystem::path& path, SizeLimit limit, Links links) {
  auto file = OpenedFile::open(path, limit, links);
  if (!file) return std::unexpected(file.error());
  return file->read_all();
}

}  // namespace orvek::utils
