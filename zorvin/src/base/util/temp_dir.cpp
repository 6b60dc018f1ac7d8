// zorvin's own temporary folder; see util/temp_dir.h.
#include "util/temp_dir.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace zorvin::files {
namespace {

constexpr std::string_view kPrefix = "zorvin-";

fs::path shared_temp_dir() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && *dir == '/') return dir;
  return "/tmp";
}

// The process id in "zorvin-<pid>-XXXXXX", or 0 when the name is not ours.
pid_t owner_pid(std::string_view name) {
  if (!name.starts_with(kPrefix)) return 0;
  name.remove_prefix(kPrefix.size());
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || pid <= 0 || end == name.data() + name.size() || *end != '-') return 0;
  return pid;
}

// Removes the folders of ours whose process has ended: real folders (no
// links) owned by this user, named for a process id that no longer runs.
void remove_abandoned(const fs::path& shared) {
  std::error_code ec;
  for (fs::directory_iterator it(shared, ec), end; !ec && it != end; it.increment(ec)) {
    const pid_t pid = owner_pid(it->path().filename().native());
    if (pid == 0 || pid == ::getpid()) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // still running, or not ours to judge
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

}  // namespace

PrivateTempDir::PrivateTempDir() {
  const fs::path shared = shared_temp_dir();
  remove_abandoned(shared);
  std::string name = (shared / (std::string(kPrefix) + std::to_string(::getpid()) + "-XXXXXX")).native();
  if (::mkdtemp(name.data()) == nullptr) return;
  path_ = name;
  if (const char* old = std::getenv("TMPDIR")) previous_ = old;
  ::setenv("TMPDIR", name.c_str(), 1);
}

PrivateTempDir::~PrivateTempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  if (previous_)
    ::setenv("TMPDIR", previous_->c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

}  // namespace zorvin::files
