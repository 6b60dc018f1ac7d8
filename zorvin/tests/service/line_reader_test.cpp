// The request loop's line reader over a real pipe: lines split across reads,
// the last line without "\n", and the cap on one line's length.
#include "line_reader.h"

#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zorvin {
namespace {

// Everything the reader gives for `input` (written in pieces of `piece`
// bytes), as lines, then the final status's text.
std::vector<std::string> read_all(const std::string& input, std::size_t max_bytes, std::size_t piece = 7) {
  ::signal(SIGPIPE, SIG_IGN);  // the reader may stop before the writer is done
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    for (std::size_t at = 0; at < input.size(); at += piece) {
      const std::size_t n = std::min(piece, input.size() - at);
      if (::write(fds[1], input.data() + at, n) != static_cast<ssize_t>(n)) break;
    }
    ::close(fds[1]);
  });
  LineReader reader(fds[0], max_bytes);
  std::vector<std::string> out;
  std::string line;
  std::string error;
  for (;;) {
    const auto status = reader.next(line, error);
    if (status == LineReader::Status::kLine) {
      out.push_back(line);
      continue;
    }
    out.push_back(status == LineReader::Status::kEnd ? "<end>" : "<error: " + error + ">");
    break;
  }
  ::close(fds[0]);
  writer.join();
  return out;
}

TEST(LineReader, LinesAsWrittenAndALongOneRefused) {
  struct Case {
    const char* name;
    std::string input;
    std::size_t max_bytes;
    std::vector<std::string> expected;
  };
  const std::string big(100000, 'x');
  const std::vector<Case> cases = {
      {"split across reads", "{\"a\":1}\n{\"b\":2}\n", 64, {"{\"a\":1}\n", "{\"b\":2}\n", "<end>"}},
      {"last line without a line feed", "one\ntwo", 64, {"one\n", "two", "<end>"}},
      {"exactly the cap", "abc\n", 4, {"abc\n", "<end>"}},
      {"one byte over the cap", "abcd\nnext\n", 4, {"<error: line longer than 4 bytes>"}},
      {"over the cap without a line feed", "abcdef", 4, {"<error: line longer than 4 bytes>"}},
      {"a long line within a large cap", big + "\n", big.size() + 1, {big + "\n", "<end>"}},
      {"a long line over it, after a short one",
       "ok\n" + big + "\n",
       1000,
       {"ok\n", "<error: line longer than 1000 bytes>"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_all(c.input, c.max_bytes), c.expected) << c.name;
    EXPECT_EQ(read_all(c.input, c.max_bytes, 65536), c.expected) << c.name << " (large writes)";
  }
}

TEST(LineReader, HoldsNoMoreThanTheCap) {
  // Lines growing past the point where doubling the room would pass the
  // cap: the room stops at the cap, and a longer line is refused there.
  ::signal(SIGPIPE, SIG_IGN);
  const std::size_t cap = 300000;
  for (const std::size_t length : {std::size_t{200000}, cap, cap + 1, 3 * cap}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string input = std::string(length - 1, 'x') + "\n";
    std::thread writer([&] {
      for (std::size_t at = 0; at < input.size(); at += 4096) {
        const std::size_t n = std::min<std::size_t>(4096, input.size() - at);
        if (::write(fds[1], input.data() + at, n) != static_cast<ssize_t>(n)) break;
      }
      ::close(fds[1]);
    });
    LineReader reader(fds[0], cap);
    std::string line;
    std::string error;
    const auto status = reader.next(line, error);
    ::close(fds[0]);
    writer.join();
    EXPECT_EQ(status, length <= cap ? LineReader::Status::kLine : LineReader::Status::kError) << length;
    EXPECT_LE(line.capacity(), cap) << length;
  }
}

}  // namespace
}  // namespace zorvin
