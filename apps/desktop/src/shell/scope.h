// What the page may touch through the plug-in calls: files only under the
// granted folders (home, documents, desktop, downloads and the private
// temporary folder, each with all its subtrees), and links only with the
// schemes mailto:, tel:, http: and https:. A place the user picked in the
// save dialog is checked like any other path.
//
//   auto path = scope.check_path("/home/u/report.txt");   // canonical path, or "forbidden: …"
//   auto file = scope.open_file(*path, FileScope::Access::Read);   // never through a link
//   auto next = scope.replace_file(*path);   // a new file beside it, renamed over it on commit
//   auto tmp = orvek::shell::make_private_temp_dir();     // 0700, owned by us
//
// No GTK here. Thread-safe after construction.
// Tested by tests/shell/scope_test.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/file_io.h"

namespace orvek::shell {

// An open file descriptor, closed when the object goes, with the size the
// file had when it was opened.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();
  [[nodiscard]] int fd() const { return fd_; }
  // What was checked at open: a reader stops here, whatever the file holds
  // by the time it reads.
  [[nodiscard]] std::uint64_t size() const { return size_; }

 private:
  friend class FileScope;
  int fd_;
  std::uint64_t size_ = 0;
};

class FileScope {
 public:
  enum class Access { Read, Write, Append };

  // Roots that do not exist are dropped; the others are kept canonical.
  explicit FileScope(const std::vector<std::filesystem::path>& roots);

  // The path with links resolved (the last components may not exist yet),
  // when it is absolute, has no ".." component and lies inside a root. A
  // link is followed even when its target does not exist yet (a file
  // created through it lands at the target), so the target must lie inside
  // too. Error texts begin "forbidden: " and name at most the path's last
  // component. A path holding a NUL byte is refused.
  [[nodiscard]] std::expected<std::filesystem::path, std::string> check_path(std::string_view path) const;

  // Opens a regular file at a path check_path gave: its folder is opened and
  // must still lie inside a root, and the last component is opened without
  // following a link, so a link put in place after the check is refused.
  // Read gives the file's size at open (OpenFile::size). Write creates
  // (mode 0666 less the umask) or truncates; Append creates or adds at the end.
  [[nodiscard]] std::expected<OpenFile, std::string> open_file(const std::filesystem::path& checked,
                                                               Access access) const;

  // Begins replacing the file at a path check_path gave, or making it: its
  // folder is opened and checked as for open_file, a link or anything but a
  // regular file at the name is refused, and the new file, made beside it,
  // keeps the mode of the one it replaces (utils/file_io.h: the target
  // changes only when the replacement is committed whole).
  [[nodiscard]] std::expected<utils::FileReplacement, std::string> replace_file(
      const std::filesystem::path& checked) const;

  [[nodiscard]] const std::vector<std::filesystem::path>& roots() const { return roots_; }

 private:
  // The folder of `checked`, opened as it is now and still inside a root.
  [[nodiscard]] std::expected<OpenFile, std::string> open_folder(const std::filesystem::path& checked) const;
  std::vector<std::filesystem::path> roots_;
};

// Ok when the address may be opened in the system browser.
[[nodiscard]] std::expected<void, std::string> check_url(std::string_view url);

// The private per-user temporary folder, created with mode 0700 under the
// user's runtime folder (XDG_RUNTIME_DIR, else ~/.cache), then
// "com.ORVEK.app/tmp". A folder that exists but is a link, not ours, or open
// to others is refused.
[[nodiscard]] std::expected<std::filesystem::path, std::string> make_private_temp_dir();

}  // namespace orvek::shell
