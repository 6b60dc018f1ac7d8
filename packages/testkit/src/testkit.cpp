// Scratch folders and environment guards of the tests.
#include "orvek/testkit/testkit.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

namespace orvek::testkit {

namespace fs = std::filesystem;

namespace {

// Makes scratch folders and removes them, moves whole files in and out, and puts environment
// variables back when a guard ends. Both guards work on the process's one environment, so guards
// on the same variable must end in reverse order of their making, as nested scopes do: each puts
// back what it found.
std::map<std::string, std::string> current_environment() {
  std::map<std::string, std::string> vars;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    // Only the first '=' splits, so "A=x=y" gives the name "A" and the value "x=y".
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    vars.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return vars;
}

void set_or_unset(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

}  // namespace

ScratchDir::ScratchDir(std::string_view prefix) {
  // mkdtemp writes the final name over the six X's, so the template must be a string of our own.
  std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr)
    throw fs::filesystem_error("cannot make a scratch folder", fs::path(tmpl),
                               std::error_code(errno, std::generic_category()));
  path_ = fs::canonical(tmpl);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code overloads keep the destructor from throwing; remove_all reports failure as the
  // largest uintmax_t.
  if (fs::remove_all(path_, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
  // A test took away permissions somewhere: give every folder back to its
  // owner, then remove again.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  // A folder is visited before the walk steps into it, so its permissions are back in time for its
  // contents to be listed.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    // is_directory follows links; without the second test a link would change the permissions of a
    // folder outside the scratch one.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ec);
}

fs::path ScratchDir::write(const fs::path& name, std::string_view bytes) const {
  fs::path file = path_ / name;
  write_file(file, bytes);
  return file;
}

void write_file(const fs::path& file, std::string_view bytes) {
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so a write that fails only then still shows in the check
  // below.
  out.close();
  if (!out) throw fs::filesystem_error("cannot write a test file", file, std::make_error_code(std::errc::io_error));
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before the change, since setenv may invalidate the pointer; old_ stays empty for an
  // absent variable, which makes the destructor remove it.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  set_or_unset(name_, value);
}

ScopedEnv::~ScopedEnv() { set_or_unset(name_, old_); }

SavedEnvironment::SavedEnvironment() : saved_(current_environment()) {}

SavedEnvironment::~SavedEnvironment() {
  // Walks a copy, so unsetenv can change environ during the loop.
  for (const auto& [name, value] : current_environment()) {
    if (!saved_.contains(name)) ::unsetenv(name.c_str());
  }
  for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace orvek::testkit
