// The provisioning locks (internal): the process-wide ones, each held only
// while its files are written, never across a whole run, and the file locks
// by which processes sharing a models folder or a data root take turns.
//
//   auto held = detail::FileLock::take(models_dir / ".ocr.lock", ctx.cancel);   // waits for the other process
//   if (!held) return held.error();   // "download cancelled", or "cannot lock …" over the system's text
//   std::lock_guard one(detail::model_file_lock());
//
// Lock order: a file lock before the process-wide lock of the same work.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <mutex>

#include "models/error.h"

namespace orvek::models::detail {

// Held while one model file is downloaded, tested and moved into place.
[[nodiscard]] std::mutex& model_file_lock();
// Held by an engine installation from its archive's download until the new
// engine folder is in place: two installations share the archive's path.
[[nodiscard]] std::mutex& engine_install_lock();

// An advisory lock (flock) on `file`, created when missing (0600, never
// through a link), held until the object goes. Another holder, in this
// process or any other, makes take() wait, polling every 50 ms; a raised
// `cancel` ends the wait with "download cancelled".
class FileLock {
 public:
  [[nodiscard]] static std::expected<FileLock, Error> take(const std::filesystem::path& file,
                                                           const std::atomic<bool>* cancel);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace orvek::models::detail
