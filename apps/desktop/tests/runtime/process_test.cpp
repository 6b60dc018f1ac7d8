// Child processes: spawning with environment and working directory, pipes
// read line by line, exit statuses, kill on drop, reaping, descriptor hygiene.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <orvek/testkit/testkit.h>

#include "runtime/runtime.h"

namespace orvek::runtime {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs real child processes, mostly short shell scripts, and checks what passes between them and
// the runtime. The helpers build a shell command with only its output piped, then spawn it,
// collect its lines and reap it, so many tests need just a script and the expected result. Other
// tests hold the child handle themselves to check killing, dropping and writing. Leaks are judged
// from outside through `/proc`, by counting this process's descriptors and looking for the
// children's pids. The last test needs no child and drives a pipe reader directly.
Command shell(const std::string& script) {
  Command cmd("/bin/sh");
  cmd.arg("-c").arg(script).stdio(Stdio::Null, Stdio::Piped, Stdio::Null);
  return cmd;
}

// Every line of the command's standard output, and its exit status.
struct Run {
  std::vector<std::string> lines;
  std::optional<ExitStatus> status;
};

// Reads to the end of the output before waiting for the exit: a child blocked on a full pipe would
// never exit if the wait came first. `chunk` is the reader's buffer size. A failed spawn returns
// an empty `Run` without a status.
Task<Run> run_lines(Command cmd, std::size_t chunk = 8192) {
  Run run;
  auto child = Child::spawn(cmd, co_await asio::this_coro::executor);
  EXPECT_TRUE(child.has_value());
  if (!child) co_return run;
  LineReader out(*child->take_stdout(), chunk);
  for (;;) {
    auto line = co_await out.next_line();
    EXPECT_TRUE(line.has_value());
    // Two layers: an empty outer result is a read error, an empty inner one is the end of the
    // output. An empty line is neither, and is kept.
    if (!line || !*line) break;
    run.lines.push_back(**line);
  }
  auto status = co_await child->wait();
  if (status) run.status = *status;
  co_return run;
}

// The count includes the descriptor that the directory iteration itself opens. Each call adds the
// same one, so comparing two counts is still exact.
int open_descriptors() {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) (void)e, ++n;
  return n;
}

// A killed child keeps its `/proc` entry as a zombie until its parent reaps it, so false means
// both dead and reaped.
bool pid_alive_or_zombie(int pid) { return fs::exists(fs::path("/proc") / std::to_string(pid)); }

TEST(RuntimeProcess, LinesAreSplitAtEveryLineEnd) {
  Runtime rt(2);
  struct Case {
    const char* script;
    std::vector<std::string> lines;
  };
  // A carriage return is dropped only directly before the newline, a last line without a newline
  // still counts, and no output gives no lines, not one empty line.
  const Case cases[] = {
      {"printf 'a\\nb\\n'", {"a", "b"}},
      {"printf 'crlf\\r\\nlf\\n'", {"crlf", "lf"}},
      {"printf 'no end'", {"no end"}},
      {"printf '\\n\\nx\\n'", {"", "", "x"}},
      {"printf 'keep\\r inner\\n'", {"keep\r inner"}},
      {"true", {}},
  };
  for (const auto& c : cases) {
    // A 3-byte buffer makes every line cross reads.
    for (std::size_t chunk : {std::size_t{3}, std::size_t{8192}}) {
      auto run = rt.block_on(run_lines(shell(c.script), chunk));
      EXPECT_EQ(run.lines, c.lines) << c.script << " chunk " << chunk;
    }
  }
}

TEST(RuntimeProcess, LongLinesArriveWhole) {
  Runtime rt(2);
  // The first line is far larger than the 8192-byte buffer, so it has to be put together from
  // dozens of reads.
  auto run = rt.block_on(run_lines(shell("head -c 300000 /dev/zero | tr '\\0' x; echo; echo tail")));
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0], std::string(300000, 'x'));
  EXPECT_EQ(run.lines[1], "tail");
}

TEST(RuntimeProcess, EnvironmentArgumentsAndWorkingDirectoryReachTheChild) {
  Runtime rt(2);
  orvek::testkit::ScratchDir scratch("orvek-rt");
  const fs::path& dir = scratch.path();
  orvek::testkit::ScopedEnv inherited("ORVEK_RT_INHERITED", "kept");
  orvek::testkit::ScopedEnv removed("ORVEK_RT_REMOVED", "gone");
  // `${NAME-unset}` prints `unset` only when the variable is absent, so a variable left in place
  // but empty would not pass as removed.
  Command cmd = shell("echo \"$ORVEK_RT_INHERITED|${ORVEK_RT_REMOVED-unset}|$ORVEK_RT_SET|$1\"; pwd");
  // After `sh -c script` the next argument becomes `$0`, so `argv0` fills that place and `first
  // arg` arrives as `$1`, its space showing that it was not split.
  cmd.arg("argv0").arg("first arg").set_env("ORVEK_RT_SET", "v=1").remove_env("ORVEK_RT_REMOVED").current_dir(dir);
  EXPECT_EQ(cmd.env.get("ORVEK_RT_SET"), "v=1");
  EXPECT_FALSE(cmd.env.get("ORVEK_RT_REMOVED"));
  auto run = rt.block_on(run_lines(cmd));
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0], "kept|unset|v=1|first arg");
  // Compared with the canonical path because `pwd` may print the directory with symbolic links
  // resolved.
  EXPECT_EQ(fs::path(run.lines[1]), fs::canonical(dir));
}

TEST(RuntimeProcess, EnvironmentSetReplacesInPlaceAndRemoveDropsAll) {
  auto env = Environment::empty();
  env.set("A", "1");
  env.set("B", "2");
  env.set("A", "3");
  ASSERT_EQ(env.entries().size(), 2u);
  EXPECT_EQ(env.entries()[0], (std::pair<std::string, std::string>{"A", "3"}));
  env.remove("A");
  EXPECT_FALSE(env.get("A"));
  EXPECT_EQ(env.get("B"), "2");
}

TEST(RuntimeProcess, ExitStatusesAndSpawnErrors) {
  Runtime rt(2);
  auto code = rt.block_on(run_lines(shell("exit 3")));
  ASSERT_TRUE(code.status);
  EXPECT_EQ(code.status->code(), 3);
  EXPECT_FALSE(code.status->success());
  // `$$` is the shell's own pid, so the shell ends by a signal and has no exit code.
  auto sig = rt.block_on(run_lines(shell("kill -TERM $$")));
  ASSERT_TRUE(sig.status);
  EXPECT_EQ(sig.status->signal(), SIGTERM);
  EXPECT_FALSE(sig.status->code());

  // A program that cannot be started is an error of the spawn itself, not a child that exits with
  // a failure code.
  auto missing = Child::spawn(Command("/nonexistent/program"), rt.executor());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  auto bare = run_to_end(Command("true"));  // looked up in PATH
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->success());
}

TEST(RuntimeProcess, ChildInheritsNoPipeOfOursAndDefaultSigpipe) {
  Runtime rt(2);  // ignores SIGPIPE in this process
  // Another child's pipes are open in this process while the probe runs.
  Command holder("/bin/sleep");
  holder.arg("30").stdio(Stdio::Piped, Stdio::Piped, Stdio::Piped).kill_when_dropped();
  auto held = Child::spawn(holder, rt.executor());
  ASSERT_TRUE(held);
  // The shell lists its own descriptors; SigIgn is a hex mask, SIGPIPE is bit 13.
  auto run = rt.block_on(run_lines(shell("ls /proc/$$/fd; grep SigIgn /proc/$$/status")));
  ASSERT_FALSE(run.lines.empty());
  // Stops before the last line, which is the `SigIgn` row and not a descriptor number.
  for (auto it = run.lines.begin(); it + 1 != run.lines.end(); ++it) {
    int fd = std::stoi(*it);
    if (fd <= 2) continue;
    // Anything beyond the three streams came from outside this program:
    // open here without close-on-exec, never one of the runtime's pipes.
    int flags = ::fcntl(fd, F_GETFD);
    EXPECT_TRUE(flags >= 0 && !(flags & FD_CLOEXEC)) << "descriptor " << fd << " leaked into the child";
  }
  // The search starts at index 7, just past `SigIgn:`, and so finds the first hex digit after the
  // tab. SIGPIPE is 13, so the bit tested is 1 << 12, or 0x1000. Ignored signals stay ignored
  // across exec, so a set bit would mean the child inherited our setting.
  auto mask = std::stoull(run.lines.back().substr(run.lines.back().find_first_of("0123456789abcdef", 7)), nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << run.lines.back();
}

TEST(RuntimeProcess, TryWaitKillAndWait) {
  Runtime rt(2);
  Command cmd("/bin/sleep");
  cmd.arg("30");
  auto child = Child::spawn(cmd, rt.executor());
  ASSERT_TRUE(child);
  auto first = child->try_wait();
  ASSERT_TRUE(first);
  // The call succeeded but holds no status, as the child is still running.
  EXPECT_FALSE(*first);
  ASSERT_TRUE(child->id());
  // `kill()` returns an error code, so false means the signal was sent.
  EXPECT_FALSE(child->kill());
  auto status = rt.block_on(child->wait());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal(), SIGKILL);
  // The kernel may reuse a reaped pid, so the handle must give it up; a later kill could otherwise
  // hit an unrelated process.
  EXPECT_FALSE(child->id());   // reaped
  EXPECT_TRUE(child->kill());  // nothing left to signal
  auto again = child->try_wait();
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->signal(), SIGKILL);
}

TEST(RuntimeProcess, DroppedChildIsKilledAndReapedWithoutLeaks) {
  Runtime rt(2);
  {  // the event loop's own descriptors and the reaper exist after a first child
    Command warm("/bin/true");
    warm.stdio(Stdio::Piped, Stdio::Piped, Stdio::Null).kill_when_dropped();
    auto child = Child::spawn(warm, rt.executor());
    ASSERT_TRUE(child);
    auto out = child->take_stdout();
    // `/bin/true` writes nothing, so this read ends when the child closes its output.
    rt.block_on([](PipeReader& r) -> Task<void> {
      char c;
      (void)co_await r.read_some(std::span<char>(&c, 1));
    }(*out));
  }
  // Gives the first child time to be reaped and its descriptors to close, so that they do not
  // inflate the baseline.
  std::this_thread::sleep_for(50ms);
  int fds_before = open_descriptors();
  std::vector<int> pids;
  for (int i = 0; i < 30; ++i) {
    Command cmd("/bin/sleep");
    cmd.arg("30").stdio(Stdio::Piped, Stdio::Piped, Stdio::Piped).kill_when_dropped();
    auto child = Child::spawn(cmd, rt.executor());
    ASSERT_TRUE(child);
    pids.push_back(*child->id());
    // For odd `i` the input pipe is taken and closed at once; for even `i` it stays in the child
    // handle. Both ways must give the descriptor back.
    if (i % 2) auto in = child->take_stdin();  // taken pipes close with their owner
  }
  auto until = Clock::now() + 5s;
  auto any_left = [&] {
    for (int pid : pids)
      if (pid_alive_or_zombie(pid)) return true;
    return false;
  };
  while (any_left() && Clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(any_left());
  // Each child had three piped streams, so leaked ends would show up here as dozens of extra
  // descriptors.
  EXPECT_EQ(open_descriptors(), fds_before);
}

TEST(RuntimeProcess, WritesReachTheChildAndFailAfterItExits) {
  Runtime rt(2);
  auto scenario = []() -> Task<std::pair<std::string, std::error_code>> {
    Command cmd("/bin/sh");
    cmd.arg("-c").arg("read line; echo \"got $line\"").stdio(Stdio::Piped, Stdio::Piped, Stdio::Null);
    auto child = Child::spawn(cmd, co_await asio::this_coro::executor);
    auto in = child->take_stdin();
    LineReader out(*child->take_stdout());
    co_await in->write_all("hello\n");
    auto line = co_await out.next_line();
    (void)co_await child->wait();
    // The wait above has to come first: while the child still held its read end, the pipe could
    // accept these bytes and the write would succeed.
    auto [n, ec] = co_await in->write_all("late\n");  // nobody reads: EPIPE, not SIGPIPE
    co_return std::pair{line && *line ? **line : std::string(), ec};
  };
  auto [line, ec] = rt.block_on(scenario());
  EXPECT_EQ(line, "got hello");
  EXPECT_EQ(ec, std::errc::broken_pipe);
}

// An answer that is there, one that comes while the reading thread waits
// for it, one that comes only after (read through the loop), more than a
// buffer at once, and the end of input: each arrives whole, in order,
// whichever way the reader switched between the two waits before.
TEST(RuntimeProcess, ReadSoonWaitsHereThenOnTheLoopAndMissesNothing) {
  Runtime rt(2);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // One reader serves all the steps, so each read starts from the state the previous wait left
  // behind.
  PipeReader reader(rt.executor(), fds[0]);
  struct Step {
    const char* what;
    std::chrono::milliseconds write_after;  // 0: written before the read starts
    // How long the read may wait on the calling thread before it goes through the loop. With a
    // write after 50 ms and 1 ms here, the loop has to deliver it; with 20 ms and 5 s, the wait
    // here does.
    std::chrono::microseconds here;
    std::string bytes;
  };
  const Step steps[] = {
      {"there already", 0ms, 100us, "a\n"},
      {"within the wait here", 20ms, 5s, "b\n"},
      {"after the wait, through the loop", 50ms, 1ms, "c\n"},
      {"there already, after the loop", 0ms, 100us, "d\n"},
      {"more than one buffer", 0ms, 100us, std::string(3 * 4096 + 5, 'x')},
      {"after the wait again", 30ms, 1ms, "e\n"},
      {"within the wait, after the loop", 20ms, 5s, "f\n"},
  };
  for (const auto& step : steps) {
    // The largest step is 3 × 4096 + 5 = 12293 bytes, which fits a default Linux pipe, so writing
    // it before any read does not block.
    auto write = [&] { ASSERT_EQ(::write(fds[1], step.bytes.data(), step.bytes.size()), ssize_t(step.bytes.size())); };
    std::thread writer;
    if (step.write_after == 0ms)
      write();
    else
      writer = std::thread([&] {
        std::this_thread::sleep_for(step.write_after);
        write();
      });
    std::string got;
    while (got.size() < step.bytes.size()) {
      char buf[4096];
      auto n = rt.block_on(reader.read_some_soon(std::span<char>(buf, sizeof buf), step.here));
      ASSERT_TRUE(n) << step.what << ": " << n.error().message();
      // Zero bytes would mean end of input although the write end is open, and this loop would
      // never finish.
      ASSERT_GT(*n, 0u) << step.what;
      got.append(buf, *n);
    }
    if (writer.joinable()) writer.join();
    EXPECT_EQ(got, step.bytes) << step.what;
  }
  ::close(fds[1]);
  char buf[16];
  auto end = rt.block_on(reader.read_some_soon(std::span<char>(buf, sizeof buf), 1ms));
  ASSERT_TRUE(end);
  // With the write end closed, the end of input is a successful read of zero bytes, not an error.
  EXPECT_EQ(*end, 0u);
}

}  // namespace
}  // namespace orvek::runtime
