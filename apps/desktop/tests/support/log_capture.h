// Captures what the desktop libraries log while a test runs, so the test can
// assert on the lines. A capture takes over the process's default logger, or
// the named loggers it is given, and gives them back when it goes away.
//
//   orvek::desktop::testkit::LogCapture log;                  // payloads only
//   run_the_code_under_test();
//   EXPECT_TRUE(log.contains("regex rules loaded enabled=4"));
//
//   LogCapture log("%l %v", spdlog::level::info);             // "warning ..."
//   EXPECT_NE(log.text().find("warning DOCX inplace failed"), std::string::npos);
//
//   LogCapture ipc("%l %n: %v", spdlog::level::trace, {"ipc", "zorvin"});
//   EXPECT_EQ(ipc.count("[IPC] Sending request"), 2u);
//
// Lines are kept in memory as the logger formats them (spdlog patterns), one
// entry a message; nothing needs flushing. Safe to read while other threads
// log. Captures of the default logger nest: the inner one sees the messages
// while it lives.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace orvek::desktop::testkit {

class LogCapture {
 public:
  // `pattern`: the spdlog pattern of each line ("%v" keeps the message
  // alone). `level`: the least level kept (spdlog's own loggers start at
  // info). `loggers`: the loggers taken over by name; empty: the default one.
  explicit LogCapture(std::string_view pattern = "%v", spdlog::level::level_enum level = spdlog::level::trace,
                      std::vector<std::string> loggers = {})
      : sink_(std::make_shared<Sink>()), names_(std::move(loggers)) {
    // No line end: each message is one entry of lines().
    sink_->set_formatter(std::make_unique<spdlog::pattern_formatter>(std::string(pattern),
                                                                     spdlog::pattern_time_type::local, std::string()));
    auto make = [&](const std::string& name) {
      auto logger = std::make_shared<spdlog::logger>(name, sink_);
      logger->set_level(level);
      return logger;
    };
    if (names_.empty()) {
      previous_.push_back(spdlog::default_logger());
      spdlog::set_default_logger(make("capture"));
      return;
    }
    for (const auto& name : names_) {
      previous_.push_back(spdlog::get(name));
      spdlog::drop(name);
      spdlog::register_logger(make(name));
    }
  }
  ~LogCapture() {
    if (names_.empty()) {
      spdlog::set_default_logger(previous_.front());
      return;
    }
    for (std::size_t i = 0; i < names_.size(); ++i) {
      spdlog::drop(names_[i]);
      if (previous_[i]) spdlog::register_logger(previous_[i]);
    }
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The formatted lines so far, without their line ends.
  [[nodiscard]] std::vector<std::string> lines() const {
    const std::lock_guard guard(sink_->lines_lock);
    return sink_->lines;
  }
  // Every line, each ended by '\n' (as a log file would hold them).
  [[nodiscard]] std::string text() const {
    std::string all;
    for (const auto& line : lines()) all.append(line).push_back('\n');
    return all;
  }
  // How many times `needle` occurs, counted line by line without overlaps.
  [[nodiscard]] std::size_t count(std::string_view needle) const {
    std::size_t n = 0;
    for (const auto& line : lines()) {
      for (auto at = line.find(needle); at != std::string::npos; at = line.find(needle, at + needle.size())) ++n;
    }
    return n;
  }
  [[nodiscard]] bool contains(std::string_view needle) const { return count(needle) > 0; }
  // Forgets the lines so far.
  void clear() {
    const std::lock_guard guard(sink_->lines_lock);
    sink_->lines.clear();
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    std::mutex lines_lock;
    std::vector<std::string> lines;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      spdlog::memory_buf_t formatted;
      formatter_->format(msg, formatted);
      const std::lock_guard guard(lines_lock);
      lines.emplace_back(formatted.data(), formatted.size());
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink_;
  std::vector<std::string> names_;
  std::vector<std::shared_ptr<spdlog::logger>> previous_;
};

}  // namespace orvek::desktop::testkit
