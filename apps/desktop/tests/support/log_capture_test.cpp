// The log capture: what it keeps, and that it gives the loggers back.
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace orvek::desktop::testkit {
namespace {

// Swaps a capturing logger in for the length of a scope, logs through spdlog's global functions
// and compares what was kept; the end of the scope must put the registry back. Without names the
// capture stands in for the default logger, with names it takes just those.
TEST(LogCapture, KeepsFormattedLinesAtItsLevelAndCountsEveryOccurrence) {
  LogCapture log("%l %v", spdlog::level::info);
  spdlog::debug("below the level");
  spdlog::info("a=1 a=1");
  spdlog::warn("a=1\nsecond");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"info a=1 a=1", "warning a=1\nsecond"}));
  EXPECT_EQ(log.text(), "info a=1 a=1\nwarning a=1\nsecond\n");
  // Occurrences are counted, not lines: two in the first message and one in the second make 3.
  EXPECT_EQ(log.count("a=1"), 3u);
  EXPECT_EQ(log.count("aa"), 0u);
  EXPECT_FALSE(log.contains("below"));
  log.clear();
  EXPECT_EQ(log.text(), "");
  spdlog::info("after");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"info after"});
}

TEST(LogCapture, NestedCapturesHandTheDefaultLoggerBack) {
  const auto before = spdlog::default_logger();
  {
    LogCapture outer;
    {
      LogCapture inner;
      spdlog::info("inner");
      EXPECT_TRUE(inner.contains("inner"));
    }
    // The end of inner must hand back outer's logger, not the original one, or outer would miss
    // this message.
    spdlog::info("outer");
    EXPECT_EQ(outer.lines(), std::vector<std::string>{"outer"});
  }
  EXPECT_EQ(spdlog::default_logger(), before);
}

TEST(LogCapture, NamedLoggersAreReplacedAndRestored) {
  auto kept = std::make_shared<spdlog::logger>("capture-test-kept");
  spdlog::register_logger(kept);
  {
    LogCapture log("%n: %v", spdlog::level::trace, {"capture-test-kept", "capture-test-new"});
    spdlog::get("capture-test-kept")->info("one");
    spdlog::get("capture-test-new")->info("two");
    spdlog::info("the default logger is not taken");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"capture-test-kept: one", "capture-test-new: two"}));
  }
  EXPECT_EQ(spdlog::get("capture-test-kept"), kept);
  // This name was not registered before the capture, so restoring means removing it.
  EXPECT_EQ(spdlog::get("capture-test-new"), nullptr);
  spdlog::drop("capture-test-kept");
}

}  // namespace
}  // namespace orvek::desktop::testkit
