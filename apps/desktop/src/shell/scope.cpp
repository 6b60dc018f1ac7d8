// File and link scopes of the page. Tested by tests/shell/scope_test.cpp.
#include "scope.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "security/path_security.h"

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

}  // namespace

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
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) return std::unexpected("forbidden: cannot resolve " + name + ": " + ec.message());
  for (const auto& root : roots_)
    if (inside(resolved, root)) return resolved;
  return std::unexpected("forbidden: path is outside the allowed folders: " + name);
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
