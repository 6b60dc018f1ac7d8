// The built command-line runner started as a user starts it, for the tests
// that write it request lines:
//
//   FILE* in = start_headless(dir, dir / "out.jsonl");  // HOME and XDG folders: dir
//   std::fputs("{\"id\":1,\"command\":\"python_status\",\"args\":{}}\n", in);
//   ASSERT_EQ(::pclose(in), 0);                          // then read out.jsonl
//   pid_t pid = spawn_headless(lines, dir / "out.jsonl", [] {});   // a child to wait for
#pragma once

#include <orvek/testkit/testkit.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace orvek::lib::test {

// HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME set to `dir` (the
// caller keeps a testkit::SavedEnvironment), the runner's answers written
// to `output` and its standard error dropped; null when it cannot start.
inline FILE* start_headless(const orvek::testkit::ScratchDir& dir, const std::filesystem::path& output) {
  for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
    ::setenv(v, dir.path().c_str(), 1);
  const std::string command = std::string("'") + ORVEK_HEADLESS_BIN + "' > '" + output.string() + "' 2>/dev/null";
  return ::popen(command.c_str(), "w");
}

// Starts the runner as a child with `lines` on its standard input (then
// closed), its answers written to `output` and its standard error dropped;
// `in_child` runs in the child first (its environment). The child's pid, or
// -1 when it cannot start.
template <class InChild>
pid_t spawn_headless(const std::string& lines, const std::filesystem::path& output, InChild&& in_child) {
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    in_child();
    ::dup2(in[0], 0);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(out, 1);
    ::dup2(null, 2);
    ::execl(ORVEK_HEADLESS_BIN, ORVEK_HEADLESS_BIN, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  [[maybe_unused]] auto n = ::write(in[1], lines.data(), lines.size());
  ::close(in[1]);
  return pid;
}

}  // namespace orvek::lib::test
