// A file written through a fixed-size buffer (internal), for downloads.
// Chunks at least as large as the buffer go straight to the file. Errors are
// the system's text. Not thread safe. Tested through tests/models/download_test.cpp.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "models/error.h"

namespace orvek::models::detail {

class BufferedFile {
 public:
  explicit BufferedFile(std::size_t capacity) : buffer_(capacity) {}
  ~BufferedFile();
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  // Creates `path` afresh (an entry already there, a link included, is
  // replaced; 0666 before the umask).
  [[nodiscard]] std::expected<void, Error> create(const std::filesystem::path& path);
  [[nodiscard]] std::expected<void, Error> write(std::string_view bytes);
  // Writes out the buffer and closes the file.
  [[nodiscard]] std::expected<void, Error> finish();

 private:
  [[nodiscard]] std::expected<void, Error> write_all(const char* data, std::size_t size);
  int fd_ = -1;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

}  // namespace orvek::models::detail
