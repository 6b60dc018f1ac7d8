// Standard-error lines: cutting, the 40-line buffer, snapshots and suffixes.
#include <gtest/gtest.h>

#include "worker/stderr_ui.h"

namespace orvek::worker {
namespace {

std::string arabic(std::size_t letters) {
  std::string s;
  for (std::size_t i = 0; i < letters; ++i) s += "ب";
  return s;
}

TEST(WorkerStderr, LinesAreCutByCharacters) {
  struct Case {
    std::string line;
    std::string stored;
  };
  const Case cases[] = {
      {std::string(250, 'a'), std::string(200, 'a') + "…"},
      {std::string(200, 'a'), std::string(200, 'a')},
      {arabic(200), arabic(200)},  // 400 bytes, 200 characters
      {arabic(201), arabic(200) + "…"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(truncate_stderr_line(c.line), c.stored);
    EXPECT_EQ(truncate_stderr_line(truncate_stderr_line(c.line)), c.stored);
  }
}

TEST(WorkerStderr, BufferKeepsTheLastFortyAndSnapshotsTheLastThree) {
  StderrLines lines;
  for (int i = 1; i <= 45; ++i) push_stderr_line(lines, i == 44 ? "" : "line " + std::to_string(i));
  ASSERT_EQ(lines.size(), 40u);
  EXPECT_EQ(lines.front(), "line 6");
  EXPECT_EQ(lines[38], "");  // an empty line is a line
  EXPECT_EQ(sanitize_stderr_for_ui(lines), "line 43\n\nline 45");

  StderrLines five = {"1", "2", "3", "4", "5"};
  EXPECT_EQ(sanitize_stderr_for_ui(five), "3\n4\n5");
  EXPECT_EQ(sanitize_stderr_for_ui({}), "");
  EXPECT_EQ(with_stderr_suffix("failed", ""), "failed");
  EXPECT_EQ(with_stderr_suffix("failed", "3\n4\n5"), "failed\n--- worker stderr ---\n3\n4\n5");
}

TEST(WorkerStderr, ReaderKeepsLinesAndStopsAtBadBytesButDrains) {
  runtime::Runtime rt(2);
  auto run = [](const char* script) -> runtime::Task<StderrLines> {
    runtime::Command cmd("/bin/sh");
    cmd.arg("-c").arg(script).stdio(runtime::Stdio::Null, runtime::Stdio::Null, runtime::Stdio::Piped);
    auto child = runtime::Child::spawn(cmd, co_await asio::this_coro::executor);
    auto buffer = new_stderr_buffer();
    co_await read_worker_stderr(std::move(*child->take_stderr()), buffer, "zorvin");
    auto status = co_await child->wait();
    EXPECT_TRUE(status && status->success());
    auto lines = co_await buffer->lock();
    co_return *lines;
  };
  auto plain = rt.block_on(run("printf 'one\\r\\ntwo\\n\\nlast' >&2"));
  EXPECT_EQ(plain, (StderrLines{"one", "two", "", "last"}));
  // A progress bar redrawn with "\r" gives one line per redraw; "\r\n" stays one ending.
  auto bar = rt.block_on(run("printf '10%%\\r50%%\\r100%%\\r\\ndone\\r' >&2"));
  EXPECT_EQ(bar, (StderrLines{"10%", "50%", "100%", "done"}));
  // A line of 1 MiB without an end before the last byte: kept cut, the next line whole.
  auto long_line = rt.block_on(run("head -c 1048576 /dev/zero | tr '\\0' x >&2; printf '\\nnext\\n' >&2"));
  ASSERT_EQ(long_line.size(), 2u);
  EXPECT_EQ(long_line[0], std::string(kStderrLineChars, 'x') + "\u2026");
  EXPECT_EQ(long_line[1], "next");
  // After the bad line nothing is kept, yet the writer of 1 MiB more finishes.
  auto bad = rt.block_on(run("printf 'kept\\n\\377bad\\nlost\\n' >&2; head -c 1048576 /dev/zero >&2"));
  EXPECT_EQ(bad, (StderrLines{"kept"}));
}

}  // namespace
}  // namespace orvek::worker
