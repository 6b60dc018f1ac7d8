// Runs the built zorvin over pipes, for tests that must see the real
// process: its exact output bytes, exit status and standard error.
//
//   zorvin::testing::ZorvinProcess proc({{"ORVEK_MODELS__DIRECTORY", dir}});
//   auto response = proc.call("ping");          // parsed response object
//   proc.close_stdin();
//   EXPECT_EQ(proc.wait(), 0);
//
// The child gets only the variables given (plus nothing inherited), so tests
// never depend on the developer's environment.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zorvin::testing {

class ZorvinProcess {
 public:
  explicit ZorvinProcess(std::map<std::string, std::string> env = {}, std::string working_dir = {},
                         std::string program = ZORVIN_BIN);
  ~ZorvinProcess();
  ZorvinProcess(const ZorvinProcess&) = delete;
  ZorvinProcess& operator=(const ZorvinProcess&) = delete;

  // Writes bytes to the child's standard input; false when the pipe is gone.
  bool send_raw(std::string_view bytes);
  // One line of standard output without its "\n"; nullopt at end of output or time-out.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Sends a request with a fresh id and returns the parsed response line.
  nlohmann::json call(const std::string& action, const nlohmann::json& payload = nullptr,
                      std::chrono::milliseconds timeout = std::chrono::seconds(120));
  void close_stdin();
  // Waits for the child to exit; its exit status, or -1 when killed by a signal.
  int wait();
  // Everything the child wrote on standard error so far (after wait(): all of it).
  std::string stderr_text();
  // Everything still unread on standard output until it closes.
  std::string drain_stdout();

 private:
  void pump_stderr(bool block);
  int pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string out_buf_, err_buf_;
  int next_id_ = 1;
  std::optional<int> status_;
};

}  // namespace zorvin::testing
