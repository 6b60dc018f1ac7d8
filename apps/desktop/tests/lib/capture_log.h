// Captures what the process logger writes during a test.
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

namespace orvek::lib::testing {

// Redirects spdlog's default logger into a string for the object's lifetime; nested captures must
// end in reverse order, since each restores the logger it found.
class CaptureLog {
 public:
  CaptureLog() : previous_(spdlog::default_logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    // Level, then text: an info message "x" is stored as "info x".
    sink->set_pattern("%l %v");
    auto logger = std::make_shared<spdlog::logger>("orvek_lib", sink);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~CaptureLog() { spdlog::set_default_logger(previous_); }
  std::string text() { return out_.str(); }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace orvek::lib::testing
