// See process.h.
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

namespace zorvin::testing {

// Ignoring SIGPIPE affects the whole test process: writing to a child that has gone then fails
// with an error, which send_raw() turns into false, instead of killing the test run.
ZorvinProcess::ZorvinProcess(std::map<std::string, std::string> env, std::string working_dir, std::string program) {
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  // Close-on-exec keeps the original pipe descriptors out of the child; the copies dup2 makes on
  // 0, 1 and 2 survive. If the child kept the write end of its own input, it would never see end
  // of file.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // Taken in a second loop because growing env_strings could move the strings and leave these
  // pointers dangling.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  char* argv[] = {program.data(), nullptr};
  int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // With the child's ends closed here, reads on out_ and err_ can reach end of file once the child
  // side closes them.
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  if (rc != 0) throw std::runtime_error("cannot start " + program);
  ::fcntl(err_, F_SETFL, ::fcntl(err_, F_GETFL) | O_NONBLOCK);
}

// An unset status_ means the child has not been reaped, so pid_ still belongs to it and can be
// killed; wait() then collects it so that no zombie remains.
ZorvinProcess::~ZorvinProcess() {
  close_stdin();
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

// A pipe may take only part of the data, so the loop drops what was written and sends the rest. On
// false, some bytes may already have gone out.
bool ZorvinProcess::send_raw(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(in_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Since err_ is non-blocking, the loop empties the pipe and returns when read has nothing more.
// With block set, each pass first waits up to five seconds for data. End of file sets err_ to -1,
// which ends the loop in wait().
void ZorvinProcess::pump_stderr(bool block) {
  if (err_ < 0) return;
  char buf[4096];
  for (;;) {
    if (block) {
      pollfd p{err_, POLLIN, 0};
      ::poll(&p, 1, 5000);
    }
    ssize_t n = ::read(err_, buf, sizeof buf);
    if (n > 0) {
      err_buf_.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) {
      ::close(err_);
      err_ = -1;
    }
    return;
  }
}

// Buffered text is checked before the pipe and the deadline, so complete lines stay readable after
// the child closes its output. With "a\nbc" buffered, this returns "a" and keeps "bc"; an
// unfinished last line is left for drain_stdout().
std::optional<std::string> ZorvinProcess::read_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto nl = out_buf_.find('\n'); nl != std::string::npos) {
      std::string line = out_buf_.substr(0, nl);
      out_buf_.erase(0, nl + 1);
      return line;
    }
    if (out_ < 0) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    ::poll(fds, err_ >= 0 ? 2 : 1, static_cast<int>(left.count()));
    pump_stderr(false);  // keep the child from blocking on a full stderr pipe
    if (fds[0].revents) {
      char buf[65536];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n > 0)
        out_buf_.append(buf, static_cast<std::size_t>(n));
      else if (n == 0) {
        ::close(out_);
        out_ = -1;
      }
    }
  }
}

// Takes the next output line as the answer without comparing ids, so read any earlier lines first.
// A failed send or a time-out gives a null value; a line that is not JSON gives a discarded one,
// not an exception.
nlohmann::json ZorvinProcess::call(const std::string& action, const nlohmann::json& payload,
                                   std::chrono::milliseconds timeout) {
  nlohmann::json request = {{"id", "t" + std::to_string(next_id_++)},
                            {"version", "1.0"},
                            {"action", action},
                            {"timestamp", "2026-01-01T00:00:00.000Z"},
                            {"payload", payload}};
  if (!send_raw(request.dump() + "\n")) return nullptr;
  auto line = read_line(timeout);
  if (!line) return nullptr;
  return nlohmann::json::parse(*line, nullptr, false);
}

void ZorvinProcess::close_stdin() {
  if (in_ >= 0) {
    ::close(in_);
    in_ = -1;
  }
}

// The status is cached because a child can be reaped only once. Standard input stays open here, so
// call close_stdin() first for a child that runs until end of input.
int ZorvinProcess::wait() {
  if (status_) return *status_;
  // Read standard error to its end first: a child blocked on a full stderr
  // pipe would never exit.
  while (err_ >= 0) pump_stderr(true);
  int st = 0;
  while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
  }
  // An exit code of 3 gives 3; death by SIGKILL gives -1.
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return *status_;
}

std::string ZorvinProcess::stderr_text() {
  pump_stderr(false);
  return err_buf_;
}

// Has no time-out: it returns only when standard output closes. The result starts with whatever
// read_line() left in the buffer.
std::string ZorvinProcess::drain_stdout() {
  while (out_ >= 0) {
    // Keep standard error flowing too, or a chatty child blocks before it ends its output.
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    ::poll(fds, err_ >= 0 ? 2 : 1, -1);
    pump_stderr(false);
    // Poll also wakes for standard error alone, and out_ is a blocking descriptor, so reading it
    // then could hang.
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[65536];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n > 0)
      out_buf_.append(buf, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR) {
      ::close(out_);
      out_ = -1;
    }
  }
  std::string all = std::move(out_buf_);
  out_buf_.clear();
  return all;
}

}  // namespace zorvin::testing
