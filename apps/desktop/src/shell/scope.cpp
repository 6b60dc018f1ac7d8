// File and link scopes of the page. Tested by tests/shell/scope_test.cpp.
#include "scope.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>

#include "security/path_security.h"
#include "utils/file_read.h"

namespace orvek::shell {
namespace fs = std::filesystem;

namespace {

bool inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::expected<void, std::string> make_owned_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("cannot create " + dir.string() + ": " + std::strerror(errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0)
    return std::unexpected("cannot read " + dir.string() + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return std::unexpected(dir.string() + " is not a folder of this user");
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return std::unexpected("cannot restrict " + dir.string() + ": " + std::strerror(errno));
  return {};
}

constexpr int kMaxLinkHops = 40;  // as the kernel allows

// Where a file opened at `path` would be: links resolved one component at a
// time, dangling ones too (their target is where a create lands), the part
// that does not exist appended as written.
std::expected<fs::path, std::string> resolve_links(const fs::path& path, const std::string& name) {
  std::deque<fs::path> pending(path.begin(), path.end());
  fs::path out = "/";
  int hops = 0;
  while (!pending.empty()) {
    fs::path part = std::move(pending.front());
    pending.pop_front();
    if (part.empty() || part == "/" || part == ".") continue;
    if (part == "..") {
      out = out.parent_path();
      continue;
    }
    fs::path next = out / part;
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      if (errno != ENOENT && errno != ENOTDIR)
        return std::unexpected("forbidden: cannot resolve " + name + ": " + std::strerror(errno));
      for (const auto& rest : pending) next /= rest;
      return next.lexically_normal();
    }
    if (!S_ISLNK(st.st_mode)) {
      out = std::move(next);
      continue;
    }
    if (++hops > kMaxLinkHops) return std::unexpected("forbidden: too many links in " + name);
    std::array<char, 4096> target{};
    const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size())
      return std::unexpected("forbidden: cannot resolve " + name);
    const fs::path link{std::string(target.data(), static_cast<std::size_t>(n))};
    if (link.is_absolute()) out = "/";
    pending.insert(pending.begin(), link.begin(), link.end());
  }
  return out;
}

}  // namespace

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

FileScope::FileScope(const std::vector<fs::path>& roots) {
  for (const auto& r : roots) {
    std::error_code ec;
    if (r.empty() || !r.is_absolute()) continue;
    auto c = fs::canonical(r, ec);
    if (!ec) roots_.push_back(c);
  }
}

std::expected<fs::path, std::string> FileScope::check_path(std::string_view text) const {
  if (text.empty()) return std::unexpected(std::string("forbidden: empty path"));
  // Only the last component of a refused path is named.
  if (auto ok = security::reject_parent_dir_components(text); !ok)
    return std::unexpected("forbidden: " + security::message(ok.error()));
  const std::string name = security::path_basename_for_display(text);
  fs::path path{std::string(text)};
  if (!path.is_absolute()) return std::unexpected("forbidden: path is not absolute: " + name);
  auto resolved = resolve_links(path, name);
  if (!resolved) return std::unexpected(resolved.error());
  for (const auto& root : roots_)
    if (inside(*resolved, root)) return *resolved;
  return std::unexpected("forbidden: path is outside the allowed folders: " + name);
}

std::expected<OpenFile, std::string> FileScope::open_folder(const fs::path& checked) const {
  const std::string name = security::path_basename_for_display(checked.native());
  const fs::path leaf = checked.filename();
  if (!checked.is_absolute() || leaf.empty() || leaf == "." || leaf == "..")
    return std::unexpected("forbidden: not a file path: " + name);
  OpenFile dir(::open(checked.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd() < 0) return std::unexpected("failed to open " + name + ": " + std::strerror(errno));
  // The folder as it is now, whatever was swapped in since the check.
  std::array<char, 4096> real{};
  const std::string self = "/proc/self/fd/" + std::to_string(dir.fd());
  const ssize_t n = ::readlink(self.c_str(), real.data(), real.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= real.size()) return std::unexpected("forbidden: cannot resolve " + name);
  const fs::path now{std::string(real.data(), static_cast<std::size_t>(n))};
  bool within = false;
  for (const auto& root : roots_) within = within || inside(now, root);
  if (!within) return std::unexpected("forbidden: path is outside the allowed folders: " + name);
  return dir;
}

std::expected<OpenFile, std::string> FileScope::open_file(const fs::path& checked, Access access) const {
  auto dir = open_folder(checked);
  if (!dir) return std::unexpected(dir.error());
  const std::string name = security::path_basename_for_display(checked.native());
  // Opened once, never through a link and without waiting on a named pipe.
  const int mode = access == Access::Write    ? O_WRONLY | O_CREAT | O_TRUNC
                   : access == Access::Append ? O_WRONLY | O_CREAT | O_APPEND
                                              : O_RDONLY;
  auto opened = utils::OpenedFile::open_at(dir->fd(), checked.filename(), mode,
                                           utils::SizeLimit::bytes(std::numeric_limits<std::uint64_t>::max()));
  if (!opened) {
    const utils::ReadError& e = opened.error();
    if (e.kind == utils::ReadError::Kind::NotAFile || e.os_code() == EISDIR)
      return std::unexpected("forbidden: not a regular file: " + name);
    if (e.os_code() == ELOOP) return std::unexpected("forbidden: path is a link: " + name);
    return std::unexpected(std::string(access == Access::Read ? "failed to read " : "failed to open ") + name + ": " +
                           std::strerror(e.os_code()));
  }
  OpenFile file(-1);
  file.size_ = opened->size();
  file.fd_ = opened->release();
  return file;
}

std::expected<utils::FileReplacement, std::string> FileScope::replace_file(const fs::path& checked) const {
  auto dir = open_folder(checked);
  if (!dir) return std::unexpected(dir.error());
  const std::string name = security::path_basename_for_display(checked.native());
  std::optional<unsigned> mode;
  struct stat st {};
  if (::fstatat(dir->fd(), checked.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return std::unexpected("forbidden: path is a link: " + name);
    if (!S_ISREG(st.st_mode)) return std::unexpected("forbidden: not a regular file: " + name);
    mode = static_cast<unsigned>(st.st_mode & 07777);
  } else if (errno != ENOENT) {
    return std::unexpected("failed to open " + name + ": " + std::strerror(errno));
  }
  auto begun = utils::FileReplacement::begin_at(dir->fd(), checked.filename().string(), mode);
  if (!begun) return std::unexpected("failed to open " + name + ": " + std::strerror(begun.error()));
  return std::move(*begun);
}

std::expected<void, std::string> check_url(std::string_view url) {
  std::string lower;
  for (char c : url.substr(0, 8)) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (std::string_view scheme : {"mailto:", "tel:", "http://", "https://"})
    if (lower.starts_with(scheme) && url.size() > scheme.size()) return {};
  return std::unexpected("forbidden: only mailto:, tel:, http: and https: addresses open: " + std::string(url));
}

std::expected<fs::path, std::string> make_private_temp_dir() {
  fs::path base;
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt != nullptr && *rt == '/') {
    base = rt;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    base = fs::path(home) / ".cache";
    std::error_code ec;
    fs::create_directories(base, ec);
  } else {
    return std::unexpected(std::string("no per-user folder for temporary files"));
  }
  fs::path app = base / "com.ORVEK.app";
  if (auto ok = make_owned_dir(app); !ok) return std::unexpected(ok.error());
  fs::path tmp = app / "tmp";
  if (auto ok = make_owned_dir(tmp); !ok) return std::unexpected(ok.error());
  return tmp;
}

}  // namespace orvek::shell
