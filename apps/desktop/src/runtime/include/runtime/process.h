// Child processes: a command with its environment, spawned with posix_spawn,
// standard streams piped close-on-exec, read line by line without holding a
// thread. Include runtime/runtime.h, not this file.
// Tested by tests/runtime/process_test.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/posix/stream_descriptor.hpp>

#include "runtime/executor.h"

namespace orvek::runtime {

// A process environment: ordered NAME=value pairs. Setting a present name
// replaces its value in place; new names go last.
class Environment {
 public:
  // The environment of this process, as it is now.
  static Environment inherit();
  static Environment empty() { return Environment(); }

  void set(std::string name, std::string value);
  void remove(std::string_view name);
  [[nodiscard]] std::optional<std::string> get(std::string_view name) const;
  [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& entries() const noexcept { return vars_; }

 private:
  std::vector<std::pair<std::string, std::string>> vars_;
};

enum class Stdio { Inherit, Null, Piped };

// What to start. Built with the chained setters; every field stays readable,
// so a test can check the exact command and environment without spawning.
struct Command {
  std::string program;  // a path, or a bare name looked up in this process's PATH
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;  // none: this process's working directory
  Environment env = Environment::inherit();
  Stdio in = Stdio::Inherit, out = Stdio::Inherit, err = Stdio::Inherit;
  bool kill_on_drop = false;  // SIGKILL the process when its Child is dropped while it runs

  explicit Command(std::string program_path) : program(std::move(program_path)) {}
  Command& arg(std::string a) {
    args.push_back(std::move(a));
    return *this;
  }
  Command& set_env(std::string name, std::string value) {
    env.set(std::move(name), std::move(value));
    return *this;
  }
  Command& remove_env(std::string_view name) {
    env.remove(name);
    return *this;
  }
  Command& current_dir(std::filesystem::path dir) {
    cwd = std::move(dir);
    return *this;
  }
  Command& stdio(Stdio in_, Stdio out_, Stdio err_) {
    in = in_;
    out = out_;
    err = err_;
    return *this;
  }
  Command& kill_when_dropped(bool on = true) {
    kill_on_drop = on;
    return *this;
  }
};

// How a process ended: exit code or the signal that ended it.
struct ExitStatus {
  int raw = 0;  // as waitpid reports it
  [[nodiscard]] std::optional<int> code() const noexcept;
  [[nodiscard]] std::optional<int> signal() const noexcept;
  [[nodiscard]] bool success() const noexcept { return code() == 0; }
};

// The parent's end of the child's standard input. Not for concurrent writers
// (put it behind an AsyncMutex). Closed when destroyed.
class PipeWriter {
 public:
  PipeWriter(const Executor& ex, int fd) : sd_(ex, fd) {}
  // Writes every byte or fails; the count says how many went out before a failure.
  Task<std::pair<std::size_t, std::error_code>> write_all(std::string_view bytes);
  void close() noexcept;

 private:
  asio::posix::stream_descriptor sd_;
};

// The parent's end of the child's standard output or error.
class PipeReader {
 public:
  PipeReader(const Executor& ex, int fd) : sd_(ex, fd) {}
  PipeReader(PipeReader&& other) noexcept
      : sd_(std::move(other.sd_)),
        direct_reads_(other.direct_reads_),
        drained_(other.drained_),
        unwatched_(std::exchange(other.unwatched_, -1)) {}
  PipeReader& operator=(PipeReader&&) = delete;
  ~PipeReader();
  // Reads what is there (at least one byte); 0 at end of input.
  Task<std::expected<std::size_t, std::error_code>> read_some(std::span<char> into);
  // read_some for a peer that usually answers within microseconds (a
  // worker after a request): when the pipe is empty, the calling thread
  // itself sleeps until data comes, for at most `here`, and only then
  // waits on the event loop. An answer within `here` then wakes this thread
  // straight from the peer's write, where a wait on the loop costs a second
  // thread's wake-up; while it sleeps here, the pipe is not watched by the
  // loop (no other thread is woken by its data). `here` is a pool thread's
  // time, so keep it well under a millisecond.
  Task<std::expected<std::size_t, std::error_code>> read_some_soon(std::span<char> into,
                                                                   std::chrono::microseconds here);
  void close() noexcept;

 private:
  static constexpr unsigned kDirectReads = 64;
  asio::posix::stream_descriptor sd_;
  unsigned direct_reads_ = 0;  // reads since the last one through the event loop
  bool drained_ = true;        // read_some_soon: the last read left the pipe empty
  int unwatched_ = -1;         // the descriptor while it is out of the loop's watch (sd_ then holds none)
};

// Lines of a pipe, read through a buffer of `chunk` bytes; a line may be of
// any length. Each line comes without "\n" or "\r\n"; a last line without a
// line end is a line too. Bytes are returned as they are (no UTF-8 check).
class LineReader {
 public:
  explicit LineReader(PipeReader reader, std::size_t chunk = 8192) : reader_(std::move(reader)), chunk_(chunk) {}
  // The next line; none at end of input; an error when the read failed.
  Task<std::expected<std::optional<std::string>, std::error_code>> next_line();
  // Reads and drops everything up to the end of input (or a read error),
  // keeping no more than one chunk in memory.
  Task<void> discard_to_end();

 private:
  PipeReader reader_;
  std::size_t chunk_;
  std::string buf_;
  std::size_t start_ = 0;  // first unread byte of buf_
  std::size_t scan_ = 0;   // bytes before it hold no line end
  bool eof_ = false;
};

// A started process. Reaping happens by its pid only (never waitpid(-1)), so
// every owner sees its own child's status. Dropping a Child that was not
// awaited hands it to a background reaper (after SIGKILL when kill_on_drop),
// so no zombie stays behind. Movable, not copyable; one owner at a time.
class Child {
 public:
  [[nodiscard]] static std::expected<Child, std::error_code> spawn(const Command& command, const Executor& ex);

  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();

  // The process id until the process has been reaped.
  [[nodiscard]] std::optional<int> id() const noexcept;

  // The pipes, once each; none when that stream was not piped or was taken.
  [[nodiscard]] std::optional<PipeWriter> take_stdin();
  [[nodiscard]] std::optional<PipeReader> take_stdout();
  [[nodiscard]] std::optional<PipeReader> take_stderr();

  // Without waiting: the status when the process has exited (it is then
  // reaped), none while it runs.
  [[nodiscard]] std::expected<std::optional<ExitStatus>, std::error_code> try_wait();
  // SIGKILL; an error when it was already reaped or the signal failed.
  std::error_code kill() noexcept;
  // Waits for the end without holding a thread.
  [[nodiscard]] Task<std::expected<ExitStatus, std::error_code>> wait();
  // Waits on the calling thread (never on a runtime thread).
  [[nodiscard]] std::expected<ExitStatus, std::error_code> wait_blocking();

  struct State;

 private:
  explicit Child(std::unique_ptr<State> state) noexcept;
  std::unique_ptr<State> state_;
};

// Runs `command` to its end on the calling thread (standard streams as the
// command says, never piped) and returns how it ended. For short programs
// run through run_blocking.
[[nodiscard]] std::expected<ExitStatus, std::error_code> run_to_end(Command command);

}  // namespace orvek::runtime
