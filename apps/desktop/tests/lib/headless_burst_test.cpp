// The command-line runner as a user starts it: a burst of requests on its
// standard input gets exactly one answer line each.
#include <gtest/gtest.h>
#include <orvek/testkit/testkit.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "headless_pipe.h"

namespace orvek::lib {
namespace {

TEST(HeadlessBinary, ABurstOfRequestsGetsOneAnswerEach) {
  orvek::testkit::SavedEnvironment environment;
  orvek::testkit::ScratchDir dir{"orvek-headless-burst"};
  constexpr int kRequests = 1000;
  const auto output = dir / "out.jsonl";
  // Written line by line through a pipe, so the runner reads while it answers.
  FILE* in = test::start_headless(dir, output);
  ASSERT_NE(in, nullptr);
  for (int i = 0; i < kRequests; ++i) {
    std::fprintf(in, "{\"id\":%d,\"command\":\"python_status\",\"args\":{}}\n", i);
    std::fflush(in);
  }
  ASSERT_EQ(::pclose(in), 0);
  std::ifstream out(output);
  std::map<int, int> answers;
  std::string line;
  while (std::getline(out, line)) {
    auto value = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(value.is_discarded()) << line;
    if (value.contains("event")) continue;
    ASSERT_TRUE(value.contains("id")) << line;
    ++answers[value["id"].get<int>()];
  }
  EXPECT_EQ(answers.size(), static_cast<std::size_t>(kRequests));
  for (const auto& [id, count] : answers) EXPECT_EQ(count, 1) << "request " << id;
}

// One run: the request written, its input closed, then the wait for the exit.
struct HeadlessRun {
  pid_t pid = -1;
  std::filesystem::path output;
  std::chrono::steady_clock::time_point input_end;
  int status = -1;
  double seconds = 0;
};

HeadlessRun start_run(const std::filesystem::path& output, const std::string& request) {
  HeadlessRun run;
  run.output = output;
  run.pid = test::spawn_headless(request + "\n", output, [] {});
  run.input_end = std::chrono::steady_clock::now();
  return run;
}

// Whether the run's output holds a whole answer line yet.
bool answered(const HeadlessRun& run) { return orvek::testkit::read_file(run.output).find('\n') != std::string::npos; }

// Waits for the exit: at most `after_answer` once the answer is out, and at
// most `answer_limit` for the answer itself (a loaded machine may take a while
// to start the worker and answer; the exit must still follow at once).
void await_run(HeadlessRun& run, std::chrono::seconds after_answer, std::chrono::seconds answer_limit) {
  std::optional<std::chrono::steady_clock::time_point> answer_seen;
  for (;;) {
    if (::waitpid(run.pid, &run.status, WNOHANG) == run.pid) break;
    const auto now = std::chrono::steady_clock::now();
    if (!answer_seen && answered(run)) answer_seen = now;
    if ((answer_seen && now - *answer_seen > after_answer) || (!answer_seen && now - run.input_end > answer_limit)) {
      ::kill(run.pid, SIGKILL);
      ::waitpid(run.pid, &run.status, 0);
      run.status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - answer_seen.value_or(run.input_end)).count();
}

// Once its input has ended and its answer is out, the runner ends at once
// with code 0, however busy its runtime threads still are.
TEST(HeadlessBinary, OneRequestRunsAllEndPromptly) {
  orvek::testkit::SavedEnvironment environment;
  orvek::testkit::ScratchDir dir{"orvek-headless-exit"};
  for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
    ::setenv(v, dir.path().c_str(), 1);
  ::setenv("ORVEK_ZORVIN", ORVEK_ZORVIN_BIN, 1);  // so the engine request goes out to a live worker
  constexpr int kRuns = 100;
  constexpr int kAtOnce = 4;
  const char* requests[] = {R"({"id":"s","command":"python_status","args":{}})",
                            R"({"id":"s","command":"masking_health","args":{}})"};
  int exited_zero = 0;
  // The first run alone, as it makes the fresh home's files.
  for (int first = 0, next = 1; first < kRuns; first = next, next = std::min(kRuns, first + kAtOnce)) {
    std::vector<HeadlessRun> runs;
    for (int i = first; i < next; ++i) runs.push_back(start_run(dir / ("out-" + std::to_string(i)), requests[i % 2]));
    for (HeadlessRun& run : runs) {
      ASSERT_GT(run.pid, 0);
      await_run(run, std::chrono::seconds(5), std::chrono::seconds(60));
      EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
          << run.output.filename() << " status " << run.status << ", " << run.seconds
          << " s after its answer (or its input's end)";
      auto answer = nlohmann::json::parse(orvek::testkit::read_file(run.output), nullptr, false);
      EXPECT_FALSE(answer.is_discarded()) << orvek::testkit::read_file(run.output);
      if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) ++exited_zero;
    }
  }
  EXPECT_EQ(exited_zero, kRuns);
}

}  // namespace
}  // namespace orvek::lib
