// Lines of a worker's output pipe with a bound on their length (internal).
//
//   WorkerLineReader out(std::move(pipe), {.max_bytes = cap});          // standard output
//   WorkerLineReader err(std::move(pipe), {.max_bytes = 64 * 1024, .cut_longer = true,
//                                          .lone_cr_ends = true});     // standard error
//   auto line = co_await out.next_line();   // error, none at end of input, or the line
//
// Lines come without their ending: "\n" or "\r\n", and with lone_cr_ends
// also a lone "\r" ("\r\n" stays one ending). A line longer than max_bytes
// is a read error ("line longer than {max} bytes"), or with cut_longer is
// cut to at most max_bytes (never inside a UTF-8 sequence) and the rest is
// dropped up to its end. Reads go through an 8,192-byte buffer; a line is
// built in place, never copied.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "runtime/runtime.h"

namespace orvek::worker::detail {

struct LineLimits {
  std::size_t max_bytes;
  bool cut_longer = false;
  bool lone_cr_ends = false;
  // Above zero: an empty pipe is first waited for on the reading thread,
  // this long at most (PipeReader::read_some_soon).
  std::chrono::microseconds wait_here{0};
};

class WorkerLineReader {
 public:
  WorkerLineReader(runtime::PipeReader pipe, LineLimits limits);

  [[nodiscard]] runtime::Task<std::expected<std::optional<std::string>, std::string>> next_line();
  // Reads and drops everything up to the end of input or a read error.
  runtime::Task<void> discard_to_end();
  // Whether a whole line more is in the buffer already (next_line() then
  // returns it without reading).
  [[nodiscard]] bool line_buffered() const;

 private:
  runtime::PipeReader pipe_;
  LineLimits limits_;
  std::string buf_;
  std::size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
  bool after_cr_ = false;  // the last line ended with a lone "\r": a "\n" next belongs to it
};

// The longest prefix of `text` no longer than `max` bytes that does not end
// inside a UTF-8 sequence.
[[nodiscard]] std::size_t utf8_prefix_within(std::string_view text, std::size_t max);

}  // namespace orvek::worker::detail
