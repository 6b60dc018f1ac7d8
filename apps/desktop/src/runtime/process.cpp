// Spawning, waiting for and reaping child processes; their environment.
// Tested by tests/runtime/process_test.cpp.
#include "runtime/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/write.hpp>

namespace orvek::runtime {
namespace {

// Starts child programs with posix_spawn, connects their standard streams through pipes, and
// collects each exit status by pid. Child::spawn fills a State with the pid and this process's
// pipe ends; the take functions move those ends into PipeWriter or PipeReader, and LineReader cuts
// a reader's bytes into lines. try_wait and wait look through State::poll, while wait_blocking
// sleeps in waitpid; whichever sees the end first records it in State. A Child destroyed before
// that passes its pid to the Reaper thread, so no zombie stays behind.
std::error_code last_error() { return {errno, std::system_category()}; }

// asio reports OS errors in its own category; callers compare with std::errc.
std::error_code as_system(std::error_code ec) {
  // Only the category is swapped, the number stays. Codes of other asio categories, such as end of
  // file, pass through unchanged.
  if (ec && ec.category() == asio::system_category()) return {ec.value(), std::system_category()};
  return ec;
}

// Reaps children whose owners let go before they ended. Each pid is asked
// for by itself with WNOHANG, so the statuses of other children stay with
// their owners. One thread, asleep while there is nothing to reap.
class Reaper {
 public:
  static Reaper& instance() {
    static Reaper* reaper = new Reaper();  // lives until exit; never joined
    return *reaper;
  }
  // Takes over the duty to wait for pid; the caller must not wait for it or signal it afterwards,
  // since the number may be reused once the thread has reaped it.
  void adopt(int pid) {
    {
      std::lock_guard lock(m_);
      pids_.push_back(pid);
    }
    cv_.notify_one();
  }

 private:
  Reaper() {
    std::thread([this] { loop(); }).detach();
  }
  void loop() {
    std::unique_lock lock(m_);
    for (;;) {
      // The predicate covers a pid adopted before the thread got here, whose notification would
      // otherwise be lost.
      cv_.wait(lock, [this] { return !pids_.empty(); });
      std::erase_if(pids_, [](int pid) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        // Drops the pid when it was reaped now, or when waitpid fails for good, such as with
        // ECHILD. A result of 0 (still running) or EINTR keeps it for the next round.
        return r == pid || (r < 0 && errno != EINTR);
      });
      // Children still running are asked again after 20 ms, or sooner when adopt notifies. The
      // wait releases the mutex, so adopt is not held up meanwhile.
      if (!pids_.empty()) cv_.wait_for(lock, std::chrono::milliseconds(20));
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<int> pids_;
};

// Setting -1 makes a second call harmless, which lets the clean-up paths close everything without
// tracking what is still open.
void close_fd(int& fd) noexcept {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A descriptor for the child's side, kept above 2 so dup2 onto 0..2 always
// clears its close-on-exec flag.
int above_stdio(int fd) {
  if (fd > 2) return fd;
  // The old descriptor is closed whether or not the copy succeeds. On failure the caller gets -1
  // and has nothing left to close for this end.
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

}  // namespace

// ---- Environment ----------------------------------------------------------

Environment Environment::inherit() {
  Environment env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    // Entries without a name are skipped. The cut is at the first '=', so "A=b=c" becomes the name
    // A with the value "b=c".
    if (eq == std::string_view::npos || eq == 0) continue;
    env.set(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return env;
}

// Keeps names unique: a known name gets the new value in its old place, so when inherit meets a
// name twice the later entry wins.
void Environment::set(std::string name, std::string value) {
  for (auto& [k, v] : vars_) {
    if (k == name) {
      v = std::move(value);
      return;
    }
  }
  vars_.emplace_back(std::move(name), std::move(value));
}

void Environment::remove(std::string_view name) {
  std::erase_if(vars_, [&](const auto& kv) { return kv.first == name; });
}

std::optional<std::string> Environment::get(std::string_view name) const {
  for (const auto& [k, v] : vars_) {
    if (k == name) return v;
  }
  return std::nullopt;
}

// ---- ExitStatus -----------------------------------------------------------

std::optional<int> ExitStatus::code() const noexcept {
  // Exit code and signal exclude each other. On Linux a raw status of 0x0100 is exit code 1, while
  // 0x0009 is death by signal 9 and has no code.
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  return std::nullopt;
}

std::optional<int> ExitStatus::signal() const noexcept {
  if (WIFSIGNALED(raw)) return WTERMSIG(raw);
  return std::nullopt;
}

// ---- Pipes ----------------------------------------------------------------

namespace {
bool would_block(const std::error_code& ec) { return ec == asio::error::would_block || ec == asio::error::try_again; }
}  // namespace

// Both ends try the descriptor at once and wait on the event loop only when
// it has no room (no data): a round through the loop costs a thread switch.
Task<std::pair<std::size_t, std::error_code>> PipeWriter::write_all(std::string_view bytes) {
  std::error_code ec;
  std::size_t done = 0;
  // Without non-blocking mode write_some would hold the pool thread while the pipe is full.
  if (!sd_.non_blocking()) sd_.non_blocking(true, ec);
  while (!ec && done < bytes.size()) done += sd_.write_some(asio::buffer(bytes.data() + done, bytes.size() - done), ec);
  // A full pipe is no failure: the rest goes out through the event loop. If 100,000 bytes are
  // given and 65,536 fit at once, done is 65,536 here and async_write sends the other 34,464. On a
  // real error the pair still tells how many bytes went out.
  if (would_block(ec)) {
    ec.clear();
    done += co_await asio::async_write(sd_, asio::buffer(bytes.data() + done, bytes.size() - done),
                                       asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return std::pair{done, as_system(ec)};
}

void PipeWriter::close() noexcept {
  std::error_code ec;
  sd_.close(ec);
}

// Zero bytes mean end of input, so callers need to pass a span that is not empty.
Task<std::expected<std::size_t, std::error_code>> PipeReader::read_some(std::span<char> into) {
  std::error_code ec;
  std::size_t n = 0;
  // A reader that always finds data still lets others run now and then.
  if (++direct_reads_ < kDirectReads) {
    if (!sd_.non_blocking()) sd_.non_blocking(true, ec);
    if (!ec) n = sd_.read_some(asio::buffer(into.data(), into.size()), ec);
  } else {
    direct_reads_ = 0;
    // Pretends there was no data, which sends this call down the asynchronous path below.
    ec = asio::error::would_block;
  }
  if (would_block(ec)) {
    ec.clear();
    n = co_await sd_.async_read_some(asio::buffer(into.data(), into.size()),
                                     asio::redirect_error(asio::use_awaitable, ec));
  }
  if (ec == asio::error::eof) co_return std::size_t{0};
  if (ec) co_return std::unexpected(as_system(ec));
  co_return n;
}

// Works in two states. While sd_ holds the descriptor and the last read filled its buffer, it
// reads the plain way; once a read came up short, the descriptor moves to unwatched_ and is read
// directly with a brief ppoll on this thread. If that brings nothing, sd_ takes the descriptor
// back and the event loop waits.
Task<std::expected<std::size_t, std::error_code>> PipeReader::read_some_soon(std::span<char> into,
                                                                             std::chrono::microseconds here) {
  if (sd_.is_open() && !drained_) {
    // After a full buffer more is likely there: read it the plain way
    // (which takes its own turns through the loop).
    auto n = co_await read_some(into);
    // A short read suggests the pipe is empty: with room for 4096 bytes, 4096 read leaves drained_
    // false and 100 read sets it. End of input and errors set it too.
    drained_ = !n || *n < into.size();
    co_return n;
  }
  if (++direct_reads_ >= kDirectReads) {
    // A reader that always finds data still lets others run now and then.
    direct_reads_ = 0;
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
  if (sd_.is_open()) {
    // Out of the loop's watch for the wait here. The flag set on the
    // descriptor stays with it: reads below never block.
    std::error_code ec;
    if (!sd_.non_blocking()) sd_.non_blocking(true, ec);
    if (ec) co_return std::unexpected(as_system(ec));
    // From here unwatched_ owns the descriptor, so close and the destructor have to look at both
    // members.
    unwatched_ = sd_.release();
  }
  const int fd = unwatched_;
  if (fd < 0) co_return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  // Splits microseconds into seconds and nanoseconds: 2,500,000 becomes 2 s and 500,000,000 ns.
  // tv_nsec has to stay below one second or ppoll refuses it.
  const timespec limit{static_cast<time_t>(here.count() / 1'000'000),
                       static_cast<long>(here.count() % 1'000'000) * 1000};
  bool waited = false;
  for (;;) {
    const ssize_t n = ::read(fd, into.data(), into.size());
    if (n >= 0) {
      drained_ = static_cast<std::size_t>(n) < into.size();
      co_return static_cast<std::size_t>(n);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) co_return std::unexpected(last_error());
    // Allows one ppoll for each call. If the read after it still finds nothing, the event loop
    // takes over instead of another wait on this thread.
    if (waited) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::ppoll(&p, 1, &limit, nullptr);
    if (ready < 0 && errno != EINTR) co_return std::unexpected(last_error());
    if (ready <= 0) break;  // nothing within `here` (or a signal): the loop waits from now on
    waited = true;
  }
  // Watched by the loop again; a descriptor it takes anew is read at once,
  // so data that came meanwhile is not missed.
  std::error_code ec;
  // Ownership goes back to sd_, and unwatched_ becomes -1 so the descriptor is not closed twice.
  sd_.assign(std::exchange(unwatched_, -1), ec);
  if (ec) co_return std::unexpected(as_system(ec));
  direct_reads_ = 0;
  std::size_t n = co_await sd_.async_read_some(asio::buffer(into.data(), into.size()),
                                               asio::redirect_error(asio::use_awaitable, ec));
  drained_ = n < into.size();
  if (ec == asio::error::eof) co_return std::size_t{0};
  if (ec) co_return std::unexpected(as_system(ec));
  co_return n;
}

PipeReader::~PipeReader() {
  if (unwatched_ >= 0) ::close(unwatched_);
}

void PipeReader::close() noexcept {
  std::error_code ec;
  sd_.close(ec);
  if (unwatched_ >= 0) ::close(std::exchange(unwatched_, -1));
}

// start_ marks the first byte not yet handed out and scan_ the first not yet searched, so a long
// line arriving in pieces is searched once. With "ab\r\ncd" buffered, the newline is at 3, the
// line is "ab" and both marks move to 4; "cd" then waits for more input. Only one call may run at
// a time, as buf_ is read into across the co_await.
Task<std::expected<std::optional<std::string>, std::error_code>> LineReader::next_line() {
  for (;;) {
    auto pos = buf_.find('\n', scan_);
    if (pos != std::string::npos) {
      std::size_t end = pos;
      // The test against start_ keeps an empty line from looking at a byte of the line before it.
      if (end > start_ && buf_[end - 1] == '\r') --end;
      std::string line = buf_.substr(start_, end - start_);
      start_ = scan_ = pos + 1;
      co_return std::optional<std::string>(std::move(line));
    }
    scan_ = buf_.size();
    if (eof_) {
      // At the end of input, leftover bytes without a newline form one last line; after that each
      // call returns none.
      if (start_ >= buf_.size()) co_return std::optional<std::string>();
      std::string line = buf_.substr(start_);
      buf_.clear();
      start_ = scan_ = 0;
      co_return std::optional<std::string>(std::move(line));
    }
    // Used bytes are removed only when more input is needed, so many lines in one chunk cost a
    // single move. scan_ shifts by the same amount to keep pointing at the same byte.
    if (start_ > 0) {
      buf_.erase(0, start_);
      scan_ -= start_;
      start_ = 0;
    }
    std::size_t old = buf_.size();
    buf_.resize(old + chunk_);
    auto n = co_await reader_.read_some(std::span<char>(buf_.data() + old, chunk_));
    if (!n) {
      // Takes the unread room off again; otherwise its zero bytes would later pass for input.
      buf_.resize(old);
      co_return std::unexpected(n.error());
    }
    buf_.resize(old + *n);
    if (*n == 0) eof_ = true;
  }
}

// Reads and drops the rest, so a child that is still writing does not stall on a full pipe. A read
// error ends it as well, and next_line returns none afterwards.
Task<void> LineReader::discard_to_end() {
  buf_.clear();
  start_ = scan_ = 0;
  if (eof_) co_return;
  std::string sink(chunk_, '\0');
  for (;;) {
    auto n = co_await reader_.read_some(std::span<char>(sink.data(), sink.size()));
    if (!n || *n == 0) break;
  }
  eof_ = true;
}

// ---- Child ----------------------------------------------------------------

struct Child::State {
  Executor ex;
  int pid = -1;
  bool reaped = false;
  std::optional<ExitStatus> status;
  bool kill_on_drop = false;
  int in = -1, out = -1, err = -1;
  int pidfd = -1;

  // One non-blocking look; true when reaped now or before.
  std::expected<bool, std::error_code> poll() {
    if (reaped) return true;
    int raw = 0;
    for (;;) {
      pid_t r = ::waitpid(pid, &raw, WNOHANG);
      if (r == pid) {
        reaped = true;
        status = ExitStatus{raw};
        close_fd(pidfd);
        return true;
      }
      if (r == 0) return false;
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
  }
};

Child::Child(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;

Child::~Child() {
  if (!state_) return;
  auto& s = *state_;
  close_fd(s.in);
  close_fd(s.out);
  close_fd(s.err);
  close_fd(s.pidfd);
  if (s.reaped) return;
  // The kill comes before the look at the child, which may already reap it here. If it has not
  // ended yet, the Reaper collects it.
  if (s.kill_on_drop) ::kill(s.pid, SIGKILL);
  auto done = s.poll();
  if (done && *done) return;
  Reaper::instance().adopt(s.pid);
}

std::expected<Child, std::error_code> Child::spawn(const Command& command, const Executor& ex) {
  int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  // Usable at every stage, since ends not yet opened or already closed are -1.
  auto close_all = [&] {
    for (auto& p : pipes) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  const Stdio modes[3] = {command.in, command.out, command.err};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] != Stdio::Piped) continue;
    if (::pipe2(pipes[i], O_CLOEXEC) != 0) {
      auto ec = last_error();
      close_all();
      return std::unexpected(ec);
    }
    // The child reads its standard input from the pipe's read end and writes output and errors to
    // the write ends.
    int& child_end = i == 0 ? pipes[i][0] : pipes[i][1];
    child_end = above_stdio(child_end);
    if (child_end < 0) {
      auto ec = last_error();
      close_all();
      return std::unexpected(ec);
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A stream that is neither Piped nor Null gets no action, so the child shares this process's
  // descriptor.
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::Piped) {
      posix_spawn_file_actions_adddup2(&actions, i == 0 ? pipes[i][0] : pipes[i][1], i);
    } else if (modes[i] == Stdio::Null) {
      posix_spawn_file_actions_addopen(&actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  std::string cwd = command.cwd ? command.cwd->string() : std::string();
  if (command.cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // The child starts with no blocked signals and SIGPIPE back at its default
  // (this process ignores it, and ignored signals survive exec).
  sigset_t mask;
  sigemptyset(&mask);
  posix_spawnattr_setsigmask(&attr, &mask);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // The mask and the default set above take effect only with these flags.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_text;
  argv_text.push_back(command.program);
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  // Pointers are taken only after argv_text is complete, because growing the vector would move the
  // strings and leave the pointers dangling. The environment below follows the same order.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  env_text.reserve(command.env.entries().size());
  for (const auto& [k, v] : command.env.entries()) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // A program named with a slash is used as a path; a bare name is searched for in PATH.
  bool has_slash = command.program.find('/') != std::string::npos;
  int rc = has_slash ? ::posix_spawn(&pid, command.program.c_str(), &actions, &attr, argv.data(), envp.data())
                     : ::posix_spawnp(&pid, command.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error number instead of setting errno.
  if (rc != 0) {
    close_all();
    return std::unexpected(std::error_code(rc, std::system_category()));
  }

  auto state = std::make_unique<State>();
  state->ex = ex;
  state->pid = pid;
  state->kill_on_drop = command.kill_on_drop;
  // This process must let go of the child's ends. A write end kept open here would mean the
  // readers never see end of input after the child exits.
  close_fd(pipes[0][0]);
  close_fd(pipes[1][1]);
  close_fd(pipes[2][1]);
  state->in = std::exchange(pipes[0][1], -1);
  state->out = std::exchange(pipes[1][0], -1);
  state->err = std::exchange(pipes[2][0], -1);
#ifdef SYS_pidfd_open
  state->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // close-on-exec; -1 on old kernels
#endif
  return Child(std::move(state));
}

std::optional<int> Child::id() const noexcept {
  if (!state_ || state_->reaped) return std::nullopt;
  return state_->pid;
}

std::optional<PipeWriter> Child::take_stdin() {
  if (!state_ || state_->in < 0) return std::nullopt;
  return PipeWriter(state_->ex, std::exchange(state_->in, -1));
}

std::optional<PipeReader> Child::take_stdout() {
  if (!state_ || state_->out < 0) return std::nullopt;
  return PipeReader(state_->ex, std::exchange(state_->out, -1));
}

std::optional<PipeReader> Child::take_stderr() {
  if (!state_ || state_->err < 0) return std::nullopt;
  return PipeReader(state_->ex, std::exchange(state_->err, -1));
}

std::expected<std::optional<ExitStatus>, std::error_code> Child::try_wait() {
  if (!state_) return std::unexpected(std::make_error_code(std::errc::no_child_process));
  auto done = state_->poll();
  if (!done) return std::unexpected(done.error());
  if (!*done) return std::optional<ExitStatus>();
  return state_->status;
}

// A child that ended but is not yet reaped still holds its pid, so the signal cannot hit a
// stranger. The status still has to be collected by a wait.
std::error_code Child::kill() noexcept {
  if (!state_ || state_->reaped) return std::make_error_code(std::errc::no_such_process);
  if (::kill(state_->pid, SIGKILL) != 0) return last_error();
  return {};
}

Task<std::expected<ExitStatus, std::error_code>> Child::wait() {
  // The State lives on the heap, so moving the Child during the wait leaves this pointer valid;
  // destroying the Child does not.
  State* s = state_.get();
  if (!s) co_return std::unexpected(std::make_error_code(std::errc::no_child_process));
  for (;;) {
    auto done = s->poll();
    if (!done) co_return std::unexpected(done.error());
    if (*done) co_return *s->status;
    // A pidfd becomes readable when its process ends. That only wakes the coroutine; the status
    // comes from poll on the next turn.
    if (s->pidfd >= 0) {
      asio::posix::stream_descriptor sd(s->ex, s->pidfd);
      std::error_code ec;
      co_await sd.async_wait(asio::posix::stream_descriptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
      // Hands the descriptor back to State, which closes it; without this, sd would close it at
      // the end of the block.
      sd.release();
      // The pause keeps a failing wait from turning the loop into a busy one.
      if (ec) co_await sleep_for(std::chrono::milliseconds(5));
    } else {
      co_await sleep_for(std::chrono::milliseconds(5));
    }
  }
}

// Holds the calling thread until the child ends, and records the result as poll does, so later
// calls and the destructor see it as reaped.
std::expected<ExitStatus, std::error_code> Child::wait_blocking() {
  State* s = state_.get();
  if (!s) return std::unexpected(std::make_error_code(std::errc::no_child_process));
  if (s->reaped) return *s->status;
  int raw = 0;
  for (;;) {
    pid_t r = ::waitpid(s->pid, &raw, 0);
    if (r == s->pid) break;
    if (r < 0 && errno == EINTR) continue;
    return std::unexpected(last_error());
  }
  s->reaped = true;
  s->status = ExitStatus{raw};
  close_fd(s->pidfd);
  return *s->status;
}

std::expected<ExitStatus, std::error_code> run_to_end(Command command) {
  // Nobody would read or fill a pipe here, and a child with much output would block on it forever;
  // /dev/null takes its place.
  if (command.in == Stdio::Piped) command.in = Stdio::Null;
  if (command.out == Stdio::Piped) command.out = Stdio::Null;
  if (command.err == Stdio::Piped) command.err = Stdio::Null;
  // No pipes are used, so the executor is never touched.
  static asio::io_context unused;
  auto child = Child::spawn(command, unused.get_executor());
  if (!child) return std::unexpected(child.error());
  return child->wait_blocking();
}

}  // namespace orvek::runtime
