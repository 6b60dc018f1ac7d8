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

// A stop by signal (Ctrl-C in the terminal that started the desktop
// application, a logout) still takes the folder along when it is empty, as it
// is unless a library wrote there; what is left is swept at the next start.
char g_folder[4096];  // the folder's path, for the handler; empty when none
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_and_stop(int sig) {
  if (g_folder[0] != '\0') ::rmdir(g_folder);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void on_stop_signals(bool install) {
  for (int sig : kStopSignals) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;  // ignored stays ignored
    struct sigaction next {};
    next.sa_handler = install ? remove_and_stop : SIG_DFL;
    sigemptyset(&next.sa_mask);
    ::sigaction(sig, &next, nullptr);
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
  if (name.size() < sizeof g_folder) {
    name.copy(g_folder, name.size());
    g_folder[name.size()] = '\0';
    on_stop_signals(true);
  }
}

PrivateTempDir::~PrivateTempDir() {
  if (path_.empty()) return;
  if (g_folder[0] != '\0') {
    on_stop_signals(false);
    g_folder[0] = '\0';
  }
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  if (previous_)
    ::setenv("TMPDIR", previous_->c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

}  // namespace zorvin::files
