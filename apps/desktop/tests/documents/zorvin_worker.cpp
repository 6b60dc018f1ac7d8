// A minimal line-protocol client of a real `zorvin` process.
#include "zorvin_worker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "orvek/ocr_networks.h"

// Starts a child process with pipes on its standard input and output and trades single JSON lines
// with it. ocr_process writes one request, then polls for a reply until the deadline, keeping
// surplus bytes in buffer_ for the next call. The destructor ends the child by closing its input
// first and killing it only if it lingers. A separate helper builds the models folder from links
// to cached files.
extern char** environ;

namespace orvek::documents::testing {

// SIGPIPE is ignored for the whole process, so writing to a child that has exited makes write
// fail, which ocr_process returns as an error, instead of ending the test run.
ZorvinWorker::ZorvinWorker(const std::filesystem::path& binary,
                           const std::vector<std::pair<std::string, std::string>>& env) {
  ::signal(SIGPIPE, SIG_IGN);
  int to_child[2];
  int from_child[2];
  // Close-on-exec keeps the parent's pipe ends out of the child. If the child inherited the write
  // end of its own input, closing in_ would never give it end of input.
  if (::pipe2(to_child, O_CLOEXEC) != 0) return;
  if (::pipe2(from_child, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) vars.emplace_back(*e);
  for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
  // These pointers lead into the strings of vars, so vars must be complete before this loop and
  // stay unchanged until the spawn.
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string path = binary.string();
  char* argv[] = {path.data(), nullptr};
  if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  // The child's ends are closed here by now. Had from_child[1] stayed open in this process, read
  // would not report end of file after the child exits.
  in_ = to_child[1];
  out_ = from_child[0];
}

ZorvinWorker::~ZorvinWorker() {
  if (in_ >= 0) ::close(in_);  // end of input: zorvin leaves its loop
  if (pid_ > 0) {
    int status = 0;
    // waitpid gives 0 while the child still runs, so this waits about five seconds (100 times 50
    // ms). Once the child is reaped, the check below gets -1 rather than 0 and skips the kill.
    for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(50'000);
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  if (out_ >= 0) ::close(out_);
}

std::expected<protocol::IpcResponse, std::string> ZorvinWorker::ocr_process(const nlohmann::json& payload,
                                                                            std::chrono::seconds timeout) {
  if (pid_ <= 0) return std::unexpected(std::string("worker not started"));
  auto line = protocol::IpcRequest::make("ocr_process", payload).to_json_line();
  if (!line) return std::unexpected(line.error());
  *line += '\n';
  // write may accept only part of the line, so it resumes at done until all bytes are out.
  for (std::size_t done = 0; done < line->size();) {
    const ssize_t w = ::write(in_, line->data() + done, line->size() - done);
    if (w <= 0) return std::unexpected(std::string("cannot write to the worker"));
    done += static_cast<std::size_t>(w);
  }
  // The clock starts after the request is written, so the time-out covers the wait for the reply.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // The buffer is searched before polling, as an earlier read may already hold a full line.
    if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
      const std::string reply = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      auto response = protocol::IpcResponse::from_json_line(reply);
      if (!response) return std::unexpected(std::string("worker wrote a line that is not a response"));
      return *response;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(std::string("request timed out"));
    pollfd fd{out_, POLLIN, 0};
    // A quiet or interrupted poll returns to the top, where the remaining time is worked out
    // again.
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[65536];
    const ssize_t got = ::read(out_, buf, sizeof buf);
    if (got <= 0) return std::unexpected(std::string("worker exited"));
    buffer_.append(buf, static_cast<std::size_t>(got));
  }
}

bool make_ocr_models_dir(const std::filesystem::path& models) {
  const std::filesystem::path src = ocr_networks::kCacheDir;
  // Every source is checked before anything is created, so a missing network leaves the models
  // folder untouched.
  for (const auto& n : ocr_networks::kNetworks) {
    if (!std::filesystem::is_regular_file(src / n.cached)) return false;
  }
  std::filesystem::create_directories(models / "ocr");
  for (const auto& n : ocr_networks::kNetworks)
    std::filesystem::create_symlink(src / n.cached, models / "ocr" / n.served);
  return true;
}

}  // namespace orvek::documents::testing
