// Test kit for the worker tests.
#include "worker_kit.h"

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

namespace orvek::python::testing {

runtime::Task<StandinWorker> start_standin(std::string mode, std::string name, std::uint64_t default_timeout) {
  auto ex = co_await asio::this_coro::executor;
  runtime::Command cmd(STANDIN_WORKER);
  cmd.set_env("ORVEK_STANDIN_MODE", mode)
      .stdio(runtime::Stdio::Piped, runtime::Stdio::Piped, runtime::Stdio::Piped)
      .kill_when_dropped();
  auto child = runtime::Child::spawn(cmd, ex);
  if (!child) throw std::runtime_error("cannot start the stand-in: " + child.error().message());
  auto buffer = new_stderr_buffer();
  runtime::spawn(
      ex, read_worker_stderr(std::move(*child->take_stderr()), buffer, name == "python" ? "ai_engine" : "zorvin"));
  auto client = WorkerClient::new_named(ex, std::move(*child->take_stdin()), std::move(*child->take_stdout()),
                                        default_timeout, "1.0", buffer, name);
  co_return StandinWorker{std::move(*child), std::move(client), buffer};
}

LogCapture::LogCapture() : stream_(std::make_shared<std::ostringstream>()) {
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(*stream_);
  sink->set_pattern("%l %n: %v");
  for (const char* target :
       {"ipc", "zorvin", "ai_engine", "orvek_lib::python::manager", "orvek_lib::sidecar::manager"}) {
    spdlog::drop(target);
    auto logger = std::make_shared<spdlog::logger>(target, sink);
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
    spdlog::register_logger(logger);
  }
}

std::string LogCapture::text() const {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  return stream_->str();
}

std::size_t LogCapture::count(std::string_view needle) const {
  std::string all = text();
  std::size_t n = 0;
  for (auto pos = all.find(needle); pos != std::string::npos; pos = all.find(needle, pos + needle.size())) ++n;
  return n;
}

void LogCapture::clear() { stream_->str(""); }

LogCapture& logs() {
  static LogCapture capture;
  return capture;
}

}  // namespace orvek::python::testing
