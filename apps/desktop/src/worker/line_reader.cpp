// The bounded line reader of worker pipes. Tested by tests/worker/worker_test.cpp
// and tests/worker/stderr_ui_test.cpp.
#include "line_reader.h"

#include <fmt/format.h>

#include <cstring>
#include <span>

namespace orvek::worker::detail {

namespace {
constexpr std::size_t kChunk = 8192;
}

std::size_t utf8_prefix_within(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text.size();
  std::size_t cut = max;
  // Step back over continuation bytes to the start of the cut sequence.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

WorkerLineReader::WorkerLineReader(runtime::PipeReader pipe, LineLimits limits)
    : pipe_(std::move(pipe)), limits_(limits), buf_(kChunk, '\0') {}

runtime::Task<std::expected<std::optional<std::string>, std::string>> WorkerLineReader::next_line() {
  using Result = std::expected<std::optional<std::string>, std::string>;
  std::string line;
  bool started = false;   // some byte of this line was seen
  bool dropping = false;  // cut: the rest of the line is dropped
  for (;;) {
    if (pos_ == len_) {
      if (eof_) {
        if (!started) co_return Result(std::nullopt);
        co_return Result(std::move(line));
      }
      std::span<char> into(buf_.data(), buf_.size());
      auto n = limits_.wait_here.count() > 0 ? co_await pipe_.read_some_soon(into, limits_.wait_here)
                                             : co_await pipe_.read_some(into);
      if (!n) co_return std::unexpected(n.error().message());
      pos_ = 0;
      len_ = *n;
      if (*n == 0) {
        eof_ = true;
        continue;
      }
    }
    if (after_cr_) {
      after_cr_ = false;
      if (buf_[pos_] == '\n') {
        ++pos_;
        continue;
      }
    }
    const char* begin = buf_.data() + pos_;
    const std::size_t avail = len_ - pos_;
    const char* nl = static_cast<const char*>(std::memchr(begin, '\n', avail));
    std::size_t seg = nl ? static_cast<std::size_t>(nl - begin) : avail;
    bool ended = nl != nullptr;
    if (limits_.lone_cr_ends) {
      if (const void* cr = std::memchr(begin, '\r', seg)) {
        seg = static_cast<std::size_t>(static_cast<const char*>(cr) - begin);
        ended = true;
        // "\r\n": the "\n" is the ending; a lone "\r" ends the line by itself.
        if (seg + 1 < avail && begin[seg + 1] == '\n') {
          nl = begin + seg + 1;
        } else {
          nl = begin + seg;
          after_cr_ = seg + 1 == avail;  // the next byte may still be its "\n"
        }
      }
    }
    started = true;
    if (!dropping) {
      if (line.size() + seg > limits_.max_bytes) {
        if (!limits_.cut_longer) co_return std::unexpected(fmt::format("line longer than {} bytes", limits_.max_bytes));
        line.append(begin, seg);
        line.resize(utf8_prefix_within(line, limits_.max_bytes));
        dropping = true;
      } else {
        line.append(begin, seg);
      }
    }
    if (!ended) {
      pos_ = len_;
      continue;
    }
    pos_ += static_cast<std::size_t>(nl - begin) + 1;
    if (!line.empty() && line.back() == '\r' && !dropping) line.pop_back();
    co_return Result(std::move(line));
  }
}

bool WorkerLineReader::line_buffered() const {
  return pos_ < len_ && std::memchr(buf_.data() + pos_, '\n', len_ - pos_) != nullptr;
}

runtime::Task<void> WorkerLineReader::discard_to_end() {
  pos_ = len_ = 0;
  while (!eof_) {
    auto n = co_await pipe_.read_some(std::span<char>(buf_.data(), buf_.size()));
    if (!n || *n == 0) eof_ = true;
  }
}

}  // namespace orvek::worker::detail
