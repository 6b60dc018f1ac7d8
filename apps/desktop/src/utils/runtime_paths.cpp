// Process-wide runtime directories and their fallback searches.
// Tested by tests/utils/runtime_paths_test.cpp.
#include "utils/runtime_paths.h"
#include "utils/runtime_paths_testing.h"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

#ifndef ORVEK_DESKTOP_SOURCE_DIR
#define ORVEK_DESKTOP_SOURCE_DIR ""
#endif

namespace orvek::utils {
namespace {

std::shared_mutex g_lock;
std::optional<RuntimePaths> g_paths;  // guarded by g_lock

std::mutex g_source_lock;
std::optional<fs::path> g_source_override;  // tests only; guarded by g_source_lock

// Returns a copy made under the lock, so callers walk the file system without holding it.
fs::path source_dir() {
  std::lock_guard lock(g_source_lock);
  return g_source_override ? *g_source_override : fs::path(ORVEK_DESKTOP_SOURCE_DIR);
}

// Existence tests treat any failure to examine an entry as absence.
bool exists_entry(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;  // follows links: a dangling link is absent
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && !ec;
}

std::optional<fs::path> current_exe() {
  std::error_code ec;
  // The link names the running binary itself, whatever the working directory or argv[0]. Without a
  // readable /proc the result is none, and the search beside the executable is skipped.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

// `p` without a trailing separator ("a/config/" -> "a/config").
fs::path without_trailing_separator(const fs::path& p) {
  // "a/config/" has an empty filename, so parent_path() only drops the separator. A bare root "/"
  // has no relative part and is kept as it is.
  return p.has_filename() || !p.has_relative_path() ? p : p.parent_path();
}

// The parent of `p` (a trailing separator aside), or `p` itself when it has none.
fs::path parent_or_self(const fs::path& p) {
  // Trimming comes first because parent_path() of "a/config/" is "a/config", not "a". A single
  // name such as "config" has an empty parent and "/" is its own parent; both come back unchanged.
  const fs::path trimmed = without_trailing_separator(p);
  fs::path parent = trimmed.parent_path();
  return parent.empty() || parent == trimmed ? p : parent;
}

}  // namespace

std::optional<fs::path> find_config_with_defaults(const fs::path& dir) {
  if (is_regular(dir / "config" / "default.toml")) return dir / "config";
  if (is_regular(dir / "default.toml")) return dir;
  return std::nullopt;
}

std::optional<fs::path> find_upwards(const fs::path& start, std::string_view name) {
  fs::path current = start;
  while (true) {
    if (exists_entry(current / fs::path(std::string(name)))) return current;
    // The parent of "/" is "/" and that of a one-part relative path is empty, so either ends the
    // walk. A relative start "a/b" tries "a/b" and "a" but not the directories above them.
    fs::path parent = current.parent_path();
    if (parent.empty() || parent == current) return std::nullopt;
    current = std::move(parent);
  }
}

std::optional<fs::path> bundled_config_from_exe() {
  auto exe = current_exe();
  if (!exe) return std::nullopt;
  return testing::bundled_config_for_executable(*exe);
}

std::optional<fs::path> testing::bundled_config_for_executable(const fs::path& exe) {
  const fs::path e = exe.parent_path();
  if (e.empty()) return std::nullopt;
  const fs::path parent = e.parent_path();
  const bool has_parent = !parent.empty() && parent != e;

  // The first candidate with a default.toml wins, so the order is the priority. For /usr/bin/app
  // the list is /usr/bin, /usr/bin/resources, /usr/bin/_up_, /usr/lib/ORVEK, then /usr.
  std::vector<fs::path> candidates;
  if (e.filename() == "MacOS" && has_parent) {
    candidates.push_back(parent / "Resources");
    candidates.push_back(parent / "Resources" / "_up_");
  }
  candidates.push_back(e);
  candidates.push_back(e / "resources");
  candidates.push_back(e / "_up_");
  if (has_parent) {
    candidates.push_back(parent / "lib" / "ORVEK");
    candidates.push_back(parent);
  }
  for (const auto& candidate : candidates) {
    if (auto found = find_config_with_defaults(candidate)) return found;
  }
  return std::nullopt;
}

fs::path fallback_user_config_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg != '\0') return fs::path(xdg) / "com.ORVEK.app";
  const char* home = std::getenv("HOME");
  if (home != nullptr) return fs::path(home) / ".config/com.ORVEK.app";
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return tmp / "ORVEK";
}

fs::path build_source_dir() { return source_dir(); }

std::optional<fs::path> dev_checkout_root() {
  const fs::path dir = source_dir();
  if (dir.empty()) return std::nullopt;
  return find_upwards(dir, kWorkspaceMarker);
}

void init_runtime_paths(const std::optional<fs::path>& resource_dir, const std::optional<fs::path>& app_config_dir,
                        const std::optional<fs::path>& app_data_dir) {
  std::optional<fs::path> config_dir;
  if (resource_dir) config_dir = find_config_with_defaults(*resource_dir);
  if (!config_dir) config_dir = bundled_config_from_exe();

  fs::path app_root;
  if (config_dir) {
    // The root is the folder that contains "config": /opt/x/config gives /opt/x, while a
    // default.toml lying directly in /opt/x gives /opt/x itself. The trim lets a path ending in a
    // separator still match the name.
    app_root =
        without_trailing_separator(*config_dir).filename() == "config" ? parent_or_self(*config_dir) : *config_dir;
  } else if (resource_dir) {
    app_root = *resource_dir;
  } else {
    app_root = ".";
  }

  fs::path user_dir = app_config_dir ? *app_config_dir : fallback_user_config_dir();
  // Copies user_dir when no data directory is given, so this must stay ahead of the move below.
  fs::path data = app_data_dir ? *app_data_dir : user_dir;

  RuntimePaths paths{std::move(user_dir), std::move(data), std::move(app_root), std::move(config_dir)};
  // Taken only after the file searches are done, so readers wait just for the assignment and see
  // either the old record or the complete new one.
  std::unique_lock lock(g_lock);
  g_paths = std::move(paths);
}

std::optional<RuntimePaths> runtime_paths() {
  std::shared_lock lock(g_lock);
  // The copy is made before the lock is released, so a later init_runtime_paths() cannot change
  // what the caller holds.
  return g_paths;
}

fs::path application_root() {
  if (auto paths = runtime_paths()) return paths->app_root;
  if (auto bundled = bundled_config_from_exe()) return parent_or_self(*bundled);
  if (auto root = dev_checkout_root()) return *root;
  return ".";
}

fs::path data_root() {
  // Unlike application_root(), this does not look beside the executable before start-up has stored
  // a record.
  if (auto paths = runtime_paths()) return paths->data_root;
  if (auto root = dev_checkout_root()) return *root;
  return ".";
}

namespace testing {

void reset_runtime_paths() {
  std::unique_lock lock(g_lock);
  g_paths.reset();
}

void set_source_dir(std::optional<fs::path> dir) {
  std::lock_guard lock(g_source_lock);
  // None is stored as an empty path rather than as no override, so source_dir() does not return to
  // the built-in directory and dev_checkout_root() gives none.
  g_source_override = dir ? std::move(dir) : std::optional<fs::path>(fs::path());
}

}  // namespace testing
}  // namespace orvek::utils
