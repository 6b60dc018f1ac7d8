// Test kit for the worker tests.
#include "worker_kit.h"

namespace orvek::worker::testing {

runtime::Task<StandinWorker> start_standin(std::string mode, std::string name, std::uint64_t default_timeout) {
  auto ex = co_await asio::this_coro::executor;
  runtime::Command cmd(STANDIN_WORKER);
  cmd.set_env("ORVEK_STANDIN_MODE", mode)
      .stdio(runtime::Stdio::Piped, runtime::Stdio::Piped, runtime::Stdio::Piped)
      .kill_when_dropped();
  auto child = runtime::Child::spawn(cmd, ex);
  if (!child) throw std::runtime_error("cannot start the stand-in: " + child.error().message());
  auto buffer = new_stderr_buffer();
  // The reader runs as its own task beside the client, so a worker that writes much to standard
  // error does not block on a full pipe. The label is "ai_engine" for the name "python" and
  // "zorvin" for any other name, "sidecar" included.
  runtime::spawn(
      ex, read_worker_stderr(std::move(*child->take_stderr()), buffer, name == "python" ? "ai_engine" : "zorvin"));
  // The client gets the same buffer the reader fills, which lets its error messages carry the last
  // standard-error lines.
  auto client = WorkerClient::new_named(ex, std::move(*child->take_stdin()), std::move(*child->take_stdout()),
                                        default_timeout, "1.0", buffer, name);
  co_return StandinWorker{std::move(*child), std::move(client), buffer};
}

LogCapture& logs() {
  // One capture serves the whole process, so lines of earlier tests stay in it until a test calls
  // clear().
  static LogCapture capture(
      "%l %n: %v", spdlog::level::trace,
      {"ipc", "zorvin", "ai_engine", "orvek_lib::python::manager", "orvek_lib::sidecar::manager"});
  return capture;
}

}  // namespace orvek::worker::testing
