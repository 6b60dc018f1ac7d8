// The shared structured log writer: which logger a target reaches, the
// bracketed target on the process logger, and the two ways of writing values.
#include "utils/log_event.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace {

using orvek::desktop::testkit::LogCapture;
using orvek::utils::FieldValues;
using orvek::utils::log_event;

// Sends events through log_event while captures hold the loggers, then compares the exact lines. A
// target with a registered logger of its own goes there; otherwise the event lands on the default
// logger, with the target in brackets unless it is plain "orvek_lib".
TEST(LogEvent, TargetChoosesTheLoggerAndPrefix) {
  {
    LogCapture process;
    log_event("orvek_lib", spdlog::level::warn, "plain", {{"k", "v"}});
    log_event("orvek_lib::area", spdlog::level::warn, "bracketed");
    EXPECT_EQ(process.lines(), (std::vector<std::string>{"plain k=v", "[orvek_lib::area] bracketed"}));
  }
  LogCapture process;
  // Both captures are alive together, so the empty process capture below proves that an event with
  // its own logger is not written twice.
  LogCapture named("%n: %v", spdlog::level::info, {"orvek_lib::area"});
  log_event("orvek_lib::area", spdlog::level::warn, "own line");
  log_event("orvek_lib::area", spdlog::level::debug, "below the level");
  EXPECT_EQ(named.lines(), std::vector<std::string>{"orvek_lib::area: own line"});
  EXPECT_TRUE(process.lines().empty());
  EXPECT_FALSE(orvek::utils::log_enabled("orvek_lib::area", spdlog::level::debug));
}

TEST(LogEvent, ValuesAsTheyAreOrQuoted) {
  LogCapture log;
  const std::initializer_list<orvek::utils::LogField> fields = {
      {"a", "x y"}, {"b", ""}, {"c", "q\"=\n\x01"}, {"d", "plain"}};
  log_event("orvek_lib", spdlog::level::info, "m", fields);
  // Quoting is applied per value: blanks, emptiness or special characters bring quotes and
  // escapes, while "plain" stays bare.
  log_event("orvek_lib", spdlog::level::info, "m", fields, FieldValues::Quoted);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"m a=x y b= c=q\"=\n\x01 d=plain",
                                                   "m a=\"x y\" b=\"\" c=\"q\\\"=\\n\\u0001\" d=plain"}));
}

}  // namespace
