// See request_loop.h.
#include "request_loop.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "dispatcher.h"
#include "line_reader.h"

namespace zorvin {

// Answers newline-separated requests from one descriptor on another, finishing each reply before
// reading on. LineReader::next builds a line from a fixed buffer and leaves unread bytes between
// pos_ and len_ for its next call, while grow limits the room the line takes. run_request_loop
// then checks the line, parses it and gives it to the Dispatcher. A request that does not parse
// gets a failure reply and the loop continues, but a read, UTF-8, serialising or write failure
// ends it.
void LineReader::grow(std::string& line, std::size_t needed) const {
  // Capacities run through max_bytes_ / 2^k, so the last step of the
  // doubling lands on the cap itself instead of past it.
  constexpr std::size_t kSmallest = 1 << 16;
  // With a cap of 1048576, 100000 bytes needed and an empty line, halving stops at 131072, since
  // 65536 would be too small.
  std::size_t capacity = max_bytes_;
  while (capacity / 2 >= needed && capacity / 2 >= kSmallest && capacity / 2 > line.capacity()) capacity /= 2;
  line.reserve(capacity);
}

LineReader::Status LineReader::next(std::string& line, std::string& error) {
  line.clear();
  for (;;) {
    if (pos_ < len_) {
      const char* start = buffer_ + pos_;
      const void* nl = std::memchr(start, '\n', len_ - pos_);
      const std::size_t take = nl ? static_cast<const char*>(nl) - start + 1 : len_ - pos_;
      // line never exceeds the cap, so the subtraction cannot wrap. On refusal pos_ stays put, and
      // another call would start inside the refused line, so the caller has to stop.
      if (take > max_bytes_ - line.size()) {
        error = "line longer than " + std::to_string(max_bytes_) + " bytes";
        return Status::kError;
      }
      if (line.size() + take > line.capacity()) grow(line, line.size() + take);
      line.append(start, take);
      pos_ += take;
      if (nl) return Status::kLine;
    }
    const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      return Status::kError;
    }
    pos_ = 0;
    len_ = static_cast<std::size_t>(n);
    // A last line without a line feed is still delivered; the call after it reads 0 again and
    // returns kEnd.
    if (n == 0) return line.empty() ? Status::kEnd : Status::kLine;
  }
}

namespace {

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may accept only part of the text, so the loop continues from the first unsent byte.
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool only_space(const std::string& s) { return orvek::text::trim(s).empty(); }

}  // namespace

void run_request_loop(int in_fd, int out_fd) {
  Dispatcher dispatcher(SidecarConfig::from_env());
  LineReader reader(in_fd);
  std::string line;
  std::string error;
  for (;;) {
    auto status = reader.next(line, error);
    if (status == LineReader::Status::kEnd) break;
    if (status == LineReader::Status::kError || !orvek::text::is_valid_utf8(line)) {
      if (status != LineReader::Status::kError) error = "stream did not contain valid UTF-8";
      std::fprintf(stderr, "zorvin: failed reading stdin: %s\n", error.c_str());
      break;
    }
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    if (only_space(line)) continue;

    // The request's line and values are let go as soon as they are read and
    // served, so a large request and its answer's text are not held at once.
    orvek::protocol::IpcResponse response = [&] {
      auto request = orvek::protocol::IpcRequest::from_json_line(line);
      // clear() would keep the capacity; swapping with an empty string gives the memory back
      // before the handler runs.
      std::string().swap(line);
      // A line that failed to parse yields no id to echo, so the reply uses "unknown".
      return request ? dispatcher.dispatch(request->id, request->action, request->payload)
                     : orvek::protocol::IpcResponse::fail("unknown", "INVALID_REQUEST", request.error());
    }();
    auto text = response.to_json_line();
    if (!text) {
      std::fprintf(stderr, "zorvin: serialize failed: %s\n", text.error().c_str());
      break;
    }
    text->push_back('\n');
    if (!write_all(out_fd, *text)) break;
    // Tested after the write, so the reply to a shutdown request is sent before the loop ends.
    if (dispatcher.shutdown_requested()) break;
  }
}

}  // namespace zorvin
