// The models command through the command-line runner, as a user would run it:
// a recognition file whose pinned digest is empty is refused before anything
// is fetched. Every proxy variable points at a loopback listener, so any
// attempt to connect would show there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

#include <nlohmann/json.hpp>

#include "models/support.h"

extern char** environ;

namespace orvek::models {
namespace {

namespace fs = std::filesystem;

// A listening socket on 127.0.0.1 that is never accepted from: a connection
// attempt stays queued, and accept() without blocking shows it.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] bool was_contacted() const {
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return false;
    ::close(c);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Runs the program with `input` on its standard input and returns its
// standard output; killed after `limit`.
std::string run_program(const std::string& program, const std::vector<std::string>& env, const std::string& input,
                        std::chrono::seconds limit) {
  int in[2], out[2];
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env_text = env;
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string argv0 = program;
  char* argv[] = {argv0.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  EXPECT_EQ(rc, 0) << program;
  if (rc != 0) return {};
  EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(in[1]);
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (char buf[4096];;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      ADD_FAILURE() << "no end of output in time";
      ::kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

TEST(HeadlessEnsure, EmptyPinnedDigestIsRefusedBeforeAnyTransfer) {
  testkit::ScratchDir dir("orvek-headless-ensure");
  Listener proxy;
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view v(*e);
    if (!v.starts_with("ORVEK") && !v.starts_with("HOME=") && !v.starts_with("XDG_") &&
        v.find("_proxy=") == std::string_view::npos && v.find("_PROXY=") == std::string_view::npos)
      env.emplace_back(v);
  }
  for (const std::string name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
    env.push_back(name + "=" + (dir.path() / name).string());
  env.push_back("ORVEK_MODELS__DIRECTORY=" + (dir.path() / "models").string());
  for (const std::string name : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"})
    env.push_back(name + "=" + proxy_url);

  const std::string out = run_program(ORVEK_HEADLESS_PROGRAM, env,
                                      R"({"id":"1","command":"ensure_models","args":{"names":["ocr"]}})"
                                      "\n",
                                      std::chrono::seconds(60));
  std::vector<std::string> stages;
  nlohmann::json answer;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    auto j = nlohmann::json::parse(line);
    if (j.contains("event") && j["event"] == "models_download_progress") stages.push_back(j["payload"]["stage"]);
    if (j.contains("id") && j["id"] == "1") answer = j;
  }
  ASSERT_TRUE(answer.is_object()) << out;
  const auto& models = answer["value"]["data"]["models"];
  ASSERT_EQ(models.size(), 1u) << out;
  EXPECT_EQ(models[0]["state"], "FAILED");
  EXPECT_EQ(models[0]["detail"],
            "SHA-256 digest is empty; refusing to install unverified archive PP-OCRv6_det_small.onnx");
  EXPECT_EQ(stages, (std::vector<std::string>{"starting", "failed"}));
  EXPECT_FALSE(proxy.was_contacted());
  EXPECT_FALSE(fs::exists(dir.path() / "models" / "ocr" / "PP-OCRv6_det_small.onnx"));
}

}  // namespace
}  // namespace orvek::models
