// Reading a file once, from one descriptor checked for what it is.
// Tested by tests/documents/file_read_test.cpp.
#include "file_read.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "security/path_security.h"

namespace orvek::documents::detail {
namespace {

// Opens a file once, checks the descriptor rather than the name, and reads at most the size found
// at that check. `OpenedFile::open` yields an owner of the descriptor, which closes it on
// destruction unless it was moved from or released. `read_all` then works from that descriptor and
// the recorded size. Failures travel as ReadError, and the `document_error` overloads turn them,
// or failed path checks, into the errors callers report.
ReadError system_error(int err) {
  return ReadError{ReadError::Kind::System, std::error_code(err, std::generic_category())};
}

// A category of its own gives this failure a text without borrowing an errno value.
class NotAFileCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "orvek.documents.file"; }
  std::string message(int) const override { return "not a regular file"; }
};

ReadError not_a_file() {
  // An error_code keeps a pointer to its category and categories compare by address, so there must
  // be one long-lived object. The value 1 is nonzero so that the code tests as an error.
  static const NotAFileCategory category;
  return ReadError{ReadError::Kind::NotAFile, std::error_code(1, category)};
}

}  // namespace

std::expected<OpenedFile, ReadError> OpenedFile::open(const std::filesystem::path& path, std::uint64_t limit_mb) {
  // O_NOFOLLOW refuses a link only as the last path component. O_NONBLOCK keeps the open from
  // waiting on a FIFO with no writer, and O_NOCTTY keeps a terminal from becoming the controlling
  // one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(system_error(errno));
  // Ownership is taken before the checks, so every early return below closes the descriptor.
  OpenedFile file(fd, 0);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(system_error(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_a_file());
  file.size_ = static_cast<std::uint64_t>(st.st_size);
  const auto limit = security::size_limit_bytes(limit_mb);
  // A size equal to the limit passes, and an empty limit skips the check.
  if (limit && file.size_ > *limit) {
    return std::unexpected(
        ReadError{ReadError::Kind::TooLarge, std::make_error_code(std::errc::file_too_large), file.size_, limit_mb});
  }
  // The current flags are read first so that only O_NONBLOCK is cleared.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(system_error(errno));
  return file;
}

// The source is left with -1, so its destructor does not close the descriptor a second time.
OpenedFile::OpenedFile(OpenedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

OpenedFile& OpenedFile::operator=(OpenedFile&& other) noexcept {
  // Without this test, self-assignment would close the descriptor being kept.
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

int OpenedFile::release() noexcept { return std::exchange(fd_, -1); }

std::expected<std::string, ReadError> OpenedFile::read_all() const {
  std::string out(static_cast<std::size_t>(size_), '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    // The explicit offset leaves the shared file position alone, so repeated calls each start at
    // the beginning. A short read just continues from `done`.
    const ssize_t got = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error(errno));
    }
    if (got == 0) break;  // shrank since the check
    done += static_cast<std::size_t>(got);
  }
  // Cuts off the zero filler left when the file ended early.
  out.resize(done);
  return out;
}

std::expected<std::string, ReadError> read_whole_file(const std::filesystem::path& path, std::uint64_t limit_mb) {
  auto file = OpenedFile::open(path, limit_mb);
  if (!file) return std::unexpected(file.error());
  return file->read_all();
}

DocumentError document_error(const ReadError& error, std::string_view permission_text) {
  switch (error.kind) {
    case ReadError::Kind::TooLarge:
      // Goes through the path check's overload so that both report an oversized file in the same
      // words.
      return document_error(
          security::PathSecurityError{security::PathErrorKind::TooLarge, {}, error.size, error.limit_mb});
    case ReadError::Kind::NotAFile:
    case ReadError::Kind::System:
      break;
  }
  // A NotAFile error does not match here although its value is 1, because its category is not the
  // system's; it becomes an I/O error.
  if (is_access_denied(error.system) && !permission_text.empty())
    return DocumentError::make(DocumentErrorKind::PermissionDenied, std::string(permission_text));
  return DocumentError::io(error.system);
}

DocumentError document_error(const security::PathSecurityError& e) {
  using security::PathErrorKind;
  switch (e.kind) {
    case PathErrorKind::NotFound:
      return DocumentError::make(DocumentErrorKind::FileNotFound, e.value);
    case PathErrorKind::NotAFile:
      return DocumentError::make(DocumentErrorKind::InvalidDocument, fmt::format("path is not a file: {}", e.value));
    case PathErrorKind::Unresolvable:
      return DocumentError::make(DocumentErrorKind::PermissionDenied, e.value);
    case PathErrorKind::ExtensionNotAllowed:
      return DocumentError::make(DocumentErrorKind::UnsupportedFormat,
                                 fmt::format("extension .{} is not supported", e.value));
    case PathErrorKind::TooLarge:
      return DocumentError::make(DocumentErrorKind::FileTooLarge,
                                 fmt::format("file is {} bytes; limit is {} MB", e.size_bytes, e.limit_mb));
    // These kinds share the ending below, with the security area's own message as text.
    case PathErrorKind::EmptyPath:
    case PathErrorKind::ParentComponent:
    case PathErrorKind::NulByte:
      break;
  }
  return DocumentError::make(DocumentErrorKind::PermissionDenied, security::message(e));
}

}  // namespace orvek::documents::detail
