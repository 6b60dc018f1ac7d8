// Replacing a file whole, so that a reader (or the user, after a full disk or
// a crash) finds the earlier file or the new one, never a part of either
// (utilities of the desktop areas).
//
//   utils::replace_file(dir / "user.toml", text, mode);        // one call
//
//   auto file = utils::FileReplacement::begin_at(dir_fd, "report.pdf", mode);   // in pieces
//   file->write(piece1); file->write(piece2);
//   auto done = file->commit();    // flushed, then renamed over the target
//
// The bytes go to a new file beside the target, ".<name>.<pid>.<n>.tmp"
// (created with O_EXCL | O_NOFOLLOW, with `mode` or 0666 less the umask),
// which is flushed to disk (fsync) and renamed over the target only when it
// is complete. Any failure, and a replacement dropped before commit, removes
// the new file and leaves the target as it was. Errors are errno values.
// Not thread-safe per object; callers serialise the writers of one target.
// Tested through tests/config/user_prefs_test.cpp
// and tests/shell/plugins_test.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvek::utils {

class FileReplacement {
 public:
  // For `target` by its path, or for `name` in the folder open as `dir_fd`
  // (an O_PATH descriptor will do; it is duplicated). Leftovers of earlier
  // writers of the same name are removed first (remove_stale_temp_files).
  [[nodiscard]] static std::expected<FileReplacement, int> begin(const std::filesystem::path& target,
                                                                 std::optional<unsigned> mode = std::nullopt);
  [[nodiscard]] static std::expected<FileReplacement, int> begin_at(int dir_fd, std::string name,
                                                                    std::optional<unsigned> mode = std::nullopt);
  FileReplacement(FileReplacement&& other) noexcept;
  FileReplacement& operator=(FileReplacement&& other) noexcept;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();  // not committed: the new file is removed

  // Appends to the new file; on failure the new file is removed.
  [[nodiscard]] std::expected<void, int> write(std::string_view bytes);
  [[nodiscard]] std::uint64_t written() const noexcept { return written_; }
  // fsync, close, rename over the target, then fsync of the folder (whose
  // failure no longer undoes the write). On failure the new file is removed.
  [[nodiscard]] std::expected<void, int> commit();

 private:
  FileReplacement(int dir_fd, int fd, std::string name, std::string temp_name)
      : dir_fd_(dir_fd), fd_(fd), name_(std::move(name)), temp_name_(std::move(temp_name)) {}
  std::unexpected<int> abandon(int err);
  int dir_fd_ = -1;
  int fd_ = -1;
  std::string name_;
  std::string temp_name_;
  std::uint64_t written_ = 0;
};

// begin, write, commit.
[[nodiscard]] std::expected<void, int> replace_file(const std::filesystem::path& target, std::string_view data,
                                                    std::optional<unsigned> mode = std::nullopt);

// Removes the temporary files ".<file_name>.<pid>.<any>.tmp" in `dir` that a
// writer of `file_name` left behind when it was killed mid-write: only those
// whose process no longer runs, and those of this process (the caller holds
// the file's own lock, so none of them is being written). Failures are ignored.
void remove_stale_temp_files(const std::filesystem::path& dir, std::string_view file_name);

}  // namespace orvek::utils
