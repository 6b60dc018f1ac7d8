// The command-line runner as a user starts it: a burst of requests on its
// standard input gets exactly one answer line each.
#include <gtest/gtest.h>
#include <orvek/testkit/testkit.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace orvek::lib {
namespace {

TEST(HeadlessBinary, ABurstOfRequestsGetsOneAnswerEach) {
  orvek::testkit::SavedEnvironment environment;
  orvek::testkit::ScratchDir dir{"orvek-headless-burst"};
  for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
    ::setenv(v, dir.path().c_str(), 1);
  constexpr int kRequests = 1000;
  const auto output = dir / "out.jsonl";
  // Written line by line through a pipe, so the runner reads while it answers.
  const std::string command = std::string("'") + ORVEK_HEADLESS_BIN + "' > '" + output.string() + "' 2>/dev/null";
  FILE* in = ::popen(command.c_str(), "w");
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

}  // namespace
}  // namespace orvek::lib
