// zorvin's own temporary folder. The libraries zorvin runs put their scratch
// files under TMPDIR; pointing it at a private folder that is removed at exit
// leaves nothing of ours in the shared temporary folder.
//
//   int main() {
//     zorvin::files::PrivateTempDir tmp;   // first, before any library starts
//     ...
//   }                                      // the folder goes with all it holds,
//                                          // and TMPDIR is as it was
//
// The folder is <TMPDIR, else /tmp>/zorvin-<pid>-XXXXXX, mode 0700. Making it
// first removes the folders of zorvin processes that no longer run (one that
// was killed could not clean up). While it exists, a stop by SIGINT, SIGTERM
// or SIGHUP removes it when it is empty and then ends the process as the
// signal would. When it cannot be made, TMPDIR stays as it was. One at a time;
// not thread-safe: it changes the process environment and signal handlers, so
// make it while the process has one thread. Tested by
// tests/models/temp_dir_test.cpp and tests/ocr/zorvin_ocr_test.cpp.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zorvin::files {

class PrivateTempDir {
 public:
  PrivateTempDir();
  ~PrivateTempDir();
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;

  // The folder, or empty when it could not be made.
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::optional<std::string> previous_;  // TMPDIR before, put back at the end
};

}  // namespace zorvin::files
