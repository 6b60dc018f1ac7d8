// The request loop's buffered reader of standard input: one line at a time,
// at most `max_bytes` of it (the "\n" included). Tested by
// tests/service/line_reader_test.cpp.
#pragma once

#include <cstddef>
#include <string>

namespace zorvin {

// Requests carry whole documents (text, page images), so the cap leaves room
// for the largest import the desktop sends with JSON escaping; past it the
// line is not read on (it could only be garbage or a runaway writer).
inline constexpr std::size_t kMaxRequestLineBytes = (2048ULL + 64) * 1024 * 1024;

class LineReader {
 public:
  explicit LineReader(int fd, std::size_t max_bytes = kMaxRequestLineBytes) : fd_(fd), max_bytes_(max_bytes) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  enum class Status { kLine, kEnd, kError };

  // One line with its "\n" (if any) in `line`; kEnd at end of input; kError
  // with `error` set on a read failure or a line longer than the cap ("line
  // longer than {n} bytes"), refused as soon as the cap is passed. `line`
  // never holds room for more than the cap (nor for more than twice what it
  // holds, past the first 64 KiB).
  Status next(std::string& line, std::string& error);

 private:
  // Makes room in `line` for `needed` bytes (at most max_bytes_).
  void grow(std::string& line, std::size_t needed) const;

  int fd_;
  std::size_t max_bytes_;
  char buffer_[1 << 16];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

}  // namespace zorvin
