// Whole-file replacement with POSIX calls. Tested through
// tests/config/user_prefs_test.cpp and tests/shell/plugins_test.cpp.
#include "utils/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace orvek::utils {
namespace {

// Fills a temporary file in the target's own folder and renames it over the target once its bytes
// are on disk. The path form opens the folder and hands over to the descriptor form, which sweeps
// leftovers and creates the temporary file; writes then append to it and commit finishes. Later
// steps name files relative to the held folder descriptor, so they stay in that folder even if its
// path changes. An open file descriptor marks a replacement in progress: after a failure or a
// commit, further writes and commits answer EBADF. This counter keeps names made within one
// process apart.
std::atomic<unsigned> g_temp_counter{0};

// The target's name as it stands in its temporary files: cut so that the
// temporary name stays within a file name's 255 bytes.
std::string_view temp_stem(std::string_view file_name) { return file_name.substr(0, 200); }

void remove_stale_at(int dir_fd, std::string_view file_name) {
  // Opens the folder afresh because the descriptor passed in may be O_PATH, which cannot be
  // listed.
  const int listing = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* d = ::fdopendir(listing);
  // On success the stream owns the descriptor and closedir closes it; only this failure path has
  // to close it directly.
  if (d == nullptr) {
    ::close(listing);
    return;
  }
  const std::string prefix = fmt::format(".{}.", temp_stem(file_name));
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view name(entry->d_name);
    if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
    // For "user.toml", the entry ".user.toml.4321.7.tmp" leaves "4321.7", so the pid is 4321. In
    // ".user.toml.tmp" prefix and suffix share a dot: the length wraps round, substr clamps it to
    // "tmp", and the missing dot skips the entry.
    const std::string_view rest = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    const std::size_t dot = rest.find('.');
    if (dot == 0 || dot == std::string_view::npos) continue;
    long pid = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + dot, pid);
    // The digits must reach right up to the dot. Zero and negative numbers are refused because
    // kill would take them as process groups.
    if (ec != std::errc{} || end != rest.data() + dot || pid <= 0) continue;
    // A process that runs (or that we may not signal) keeps its file.
    if (pid != self && !(::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) continue;
    struct stat st {};
    // The entry itself is examined, not what it links to, so a link or folder with a matching name
    // stays.
    if (::fstatat(::dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    (void)::unlinkat(::dirfd(d), entry->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace

std::expected<FileReplacement, int> FileReplacement::begin(const std::filesystem::path& target,
                                                           std::optional<unsigned> mode) {
  // A bare "user.toml" has no parent, so the current folder stands in.
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  const int dir_fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return std::unexpected(errno);
  auto out = begin_at(dir_fd, target.filename().string(), mode);
  ::close(dir_fd);
  return out;
}

std::expected<FileReplacement, int> FileReplacement::begin_at(int dir_fd, std::string name,
                                                              std::optional<unsigned> mode) {
  // The name must be a single component, since it is used relative to the folder descriptor for
  // both the temporary file and the rename.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return std::unexpected(EINVAL);
  // A duplicate of its own lets the object outlive the caller's descriptor.
  const int own_dir = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (own_dir < 0) return std::unexpected(errno);
  remove_stale_at(own_dir, name);
  std::string temp = fmt::format(".{}.{}.{}.tmp", temp_stem(name), ::getpid(), g_temp_counter.fetch_add(1));
  const int fd = ::openat(own_dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    // Saved first, since close may overwrite errno.
    const int err = errno;
    ::close(own_dir);
    return std::unexpected(err);
  }
  FileReplacement out(own_dir, fd, std::move(name), std::move(temp));
  // The umask does not apply to fchmod: with umask 022 the file is created as 0644, and a
  // requested 0666 is reached only here.
  if (mode && ::fchmod(fd, static_cast<mode_t>(*mode)) != 0) return out.abandon(errno);
  return out;
}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : dir_fd_(std::exchange(other.dir_fd_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      temp_name_(std::move(other.temp_name_)),
      written_(other.written_) {}

FileReplacement& FileReplacement::operator=(FileReplacement&& other) noexcept {
  if (this != &other) {
    // The unfinished file goes first: unlinking it needs the folder descriptor and temporary name
    // that the next lines replace.
    if (fd_ >= 0) (void)abandon(0);
    if (dir_fd_ >= 0) ::close(dir_fd_);
    dir_fd_ = std::exchange(other.dir_fd_, -1);
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
    temp_name_ = std::move(other.temp_name_);
    written_ = other.written_;
  }
  return *this;
}

FileReplacement::~FileReplacement() {
  if (fd_ >= 0) (void)abandon(0);
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

// The error arrives by value, so the close and unlink here cannot change it. Clearing the
// descriptor makes a second call harmless.
std::unexpected<int> FileReplacement::abandon(int err) {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    (void)::unlinkat(dir_fd_, temp_name_.c_str(), 0);
  }
  return std::unexpected(err);
}

std::expected<void, int> FileReplacement::write(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(EBADF);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes becomes EIO; otherwise the loop would spin without progress.
    if (n <= 0) return abandon(n < 0 ? errno : EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
    written_ += static_cast<std::uint64_t>(n);
  }
  return {};
}

std::expected<void, int> FileReplacement::commit() {
  if (fd_ < 0) return std::unexpected(EBADF);
  // Data is flushed before the rename, or a crash could leave the target's name on a file whose
  // bytes never reached the disk.
  if (::fsync(fd_) != 0) return abandon(errno);
  // Cleared before closing so that the destructor cannot close the same number again. From here on
  // abandon would do nothing, so the failure paths below unlink the file themselves.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) {
    const int err = errno;
    (void)::unlinkat(dir_fd_, temp_name_.c_str(), 0);
    return std::unexpected(err);
  }
  if (::renameat(dir_fd_, temp_name_.c_str(), dir_fd_, name_.c_str()) != 0) {
    const int err = errno;
    (void)::unlinkat(dir_fd_, temp_name_.c_str(), 0);
    return std::unexpected(err);
  }
  // Make the rename durable; a failure here does not undo the write.
  const int folder = ::openat(dir_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    (void)::fsync(folder);
    ::close(folder);
  }
  return {};
}

std::expected<void, int> replace_file(const std::filesystem::path& target, std::string_view data,
                                      std::optional<unsigned> mode) {
  auto file = FileReplacement::begin(target, mode);
  if (!file) return std::unexpected(file.error());
  if (auto wrote = file->write(data); !wrote) return wrote;
  return file->commit();
}

void remove_stale_temp_files(const std::filesystem::path& dir, std::string_view file_name) {
  const int dir_fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;
  remove_stale_at(dir_fd, file_name);
  ::close(dir_fd);
}

}  // namespace orvek::utils
