// The log filter: default, directives, prefix targets, bad input.
#include <gtest/gtest.h>
#include <orvek/testkit/testkit.h>

#include <chrono>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>

#include "lib/logging.h"

namespace orvek::lib {
namespace {

using spdlog::level::level_enum;

// Follows log set-up from text to bytes: a filter string becomes levels per target, fields become
// one line, the environment picks filter and colour, and formatter and sink are compared with
// spdlog's own. The last part sends worker events through registered loggers into a string.
// spdlog's default logger and registry are shared by the whole process, so `install_logging` must
// not have succeeded before the install test, and the fixture drops the loggers it registers.
TEST(LogFilter, DefaultShowsOwnTargetsFromDebug) {
  auto f = LogFilter::parse(kDefaultLogFilter);
  ASSERT_TRUE(f);
  struct Case {
    const char* target;
    level_enum level;
  };
  // A target matches by whole `::` segments, not by characters: "orvek_library" begins with
  // "orvek_lib" but still gets the general info level.
  const Case cases[] = {
      {"orvek_lib", level_enum::debug},
      {"orvek_lib::sidecar::manager", level_enum::debug},
      {"orvek_library", level_enum::info},
      {"asio", level_enum::info},
  };
  for (const Case& c : cases) EXPECT_EQ(f->level_for(c.target), c.level) << c.target;
}

TEST(LogFilter, LongestTargetWinsAndLevelsParse) {
  // A bare word that names a level, such as "warn", sets the level for targets nothing else
  // matches, while another bare word is taken as a target. Blanks around directives and the case
  // of level names do not matter. "orvek_lib::shell::bridge" fits two directives, and the longer
  // one gives it trace.
  auto f = LogFilter::parse("warn, orvek_lib=INFO ,orvek_lib::shell=trace,other");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->level_for("orvek_lib::shell::bridge"), level_enum::trace);
  EXPECT_EQ(f->level_for("orvek_lib::commands"), level_enum::info);
  EXPECT_EQ(f->level_for("zzz"), level_enum::warn);
  EXPECT_EQ(f->level_for("other"), level_enum::trace);  // a bare target means everything
  // With no bare level in the text, targets that match nothing are off and do not fall back to the
  // default filter.
  auto only_target = LogFilter::parse("orvek_lib=error");
  ASSERT_TRUE(only_target);
  EXPECT_EQ(only_target->level_for("asio"), level_enum::off);
}

TEST(LogFilter, TextsThatDoNotParse) {
  // In order: nothing at all, only separators, an unknown level, a missing target, a blank inside
  // a target, and a second equals sign.
  for (const char* text : {"", " , ", "orvek_lib=loud", "=info", "a b=info", "info=debug=x"})
    EXPECT_FALSE(LogFilter::parse(text)) << text;
}

TEST(LogLine, FieldsAsNameValue) {
  EXPECT_EQ(log_line("ORVEK desktop starting", {{"environment", "development"}, {"ipc_timeout", "30"}}),
            "ORVEK desktop starting environment=development ipc_timeout=30");
  // An empty value is written as a pair of quotes, so it can be told from a missing one.
  EXPECT_EQ(log_line("m", {{"error", "file \"x\" missing\nline 2"}, {"e", ""}}),
            R"(m error="file \"x\" missing\nline 2" e="")");
}

TEST(LogLine, ControlCharactersAreEscapedAndUtf8Kept) {
  // Backslashes are doubled only inside quotes: `C:\dir` stays bare, while the blank in `C:\my
  // dir` brings quotes and `C:\\my dir`. A carriage return or escape character also forces quotes,
  // which keeps the value within its field and its colour codes away from the terminal. The NUL
  // case passes its length, 5, because a plain C string would end at the NUL.
  const struct {
    std::string value;
    std::string written;
  } cases[] = {
      {"\xD8\xB9\xD9\x84\xD9\x8A", "\xD8\xB9\xD9\x84\xD9\x8A"},                        // Arabic, no blank: as it is
      {"\xD8\xB9\xD9\x84\xD9\x8A \xD8\xA8", "\"\xD8\xB9\xD9\x84\xD9\x8A \xD8\xA8\""},  // quoted, UTF-8 kept
      {R"(C:\dir)", R"(C:\dir)"},
      {R"(C:\my dir)", R"("C:\\my dir")"},
      {"a\tb", R"("a\tb")"},
      {"ok\rFAKE level=error", R"("ok\rFAKE level=error")"},
      {"\x1b[31mred", R"("\u001b[31mred")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
  };
  for (const auto& c : cases) EXPECT_EQ(log_line("m", {{"v", c.value}}), "m v=" + c.written) << c.written;
}

}  // namespace
}  // namespace orvek::lib

namespace orvek::lib {
namespace {

using orvek::testkit::ScopedEnv;

TEST(LogEnvironment, FilterVariable) {
  {
    // A filter that does not parse gives the default levels, debug for own targets and info for
    // others, and not an error.
    ScopedEnv env("SPDLOG_LEVEL", "orvek_lib=not-a-level");
    EXPECT_EQ(filter_from_environment().level_for("orvek_lib"), spdlog::level::debug);
    EXPECT_EQ(filter_from_environment().level_for("x"), spdlog::level::info);
  }
  {
    ScopedEnv env("SPDLOG_LEVEL", "error");
    EXPECT_EQ(filter_from_environment().level_for("orvek_lib"), spdlog::level::err);
  }
  ScopedEnv unset("SPDLOG_LEVEL", std::nullopt);
  EXPECT_EQ(filter_from_environment().level_for("orvek_lib::x"), spdlog::level::debug);
}

TEST(LogEnvironment, NoColourOnlyWhenNonEmpty) {
  {
    // Set but empty counts the same as unset.
    ScopedEnv env("NO_COLOR", "");
    EXPECT_TRUE(colour_from_environment());
  }
  {
    ScopedEnv env("NO_COLOR", "1");
    EXPECT_FALSE(colour_from_environment());
  }
  ScopedEnv unset("NO_COLOR", std::nullopt);
  EXPECT_TRUE(colour_from_environment());
}

TEST(LogInstall, SecondInstallFails) {
  // The filter and colour are given outright, so the caller's environment has no say in the levels
  // checked below.
  auto first = install_logging(LogOptions{.stream = stderr, .filter = std::string("info"), .colour = false});
  ASSERT_TRUE(first);
  EXPECT_EQ(spdlog::default_logger()->name(), "orvek_lib");
  EXPECT_EQ(logger("orvek_lib::shell")->level(), spdlog::level::info);
  // Fails because the first install still holds, even though the options differ.
  auto second = install_logging(LogOptions{.stream = stderr, .filter = std::nullopt, .colour = std::nullopt});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "failed to set global default subscriber");
}

// The installed formatter writes what the pattern it stands for writes, byte
// for byte and with the same coloured range, across levels, names, second
// changes and microseconds from 0 to 999999.
TEST(LogFormat, SameBytesAsThePattern) {
  // The reference: `%5l` pads the level to five characters, and `%^` and `%$` mark the range to be
  // coloured.
  spdlog::pattern_formatter pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %n: %v", spdlog::pattern_time_type::utc);
  auto ours = line_formatter();
  using namespace std::chrono;
  // Starts at 06:36:59 so that small offsets cross boundaries: 999999 microseconds stays in that
  // second, 1000000 gives 06:37:00.000000, and 18 hours gives 00:36:59 on the next day. The 1.5 s
  // offset after it goes back in time, so date text kept from an earlier call would show up as a
  // difference.
  const auto base = sys_days(year(2026) / 12 / 17) + hours(6) + minutes(36) + seconds(59);
  const spdlog::log_clock::duration offsets[] = {microseconds(0),       microseconds(5),       microseconds(999999),
                                                 microseconds(1000000), microseconds(1000001), hours(18),
                                                 milliseconds(1500),    microseconds(123456)};
  const spdlog::level::level_enum levels[] = {spdlog::level::trace, spdlog::level::debug, spdlog::level::info,
                                              spdlog::level::warn,  spdlog::level::err,   spdlog::level::critical};
  for (const auto& offset : offsets) {
    for (auto level : levels) {
      for (const char* name : {"orvek_lib", "ipc", ""}) {
        spdlog::details::log_msg msg(name, level, "[IPC] Received response request_id=7f11 success=true");
        msg.time =
            spdlog::log_clock::time_point(duration_cast<spdlog::log_clock::duration>(base.time_since_epoch()) + offset);
        spdlog::memory_buf_t a, b;
        pattern.format(msg, a);
        // Both formatters store the range in the same message, so the pattern's values are saved
        // before `ours` overwrites them.
        const auto start = msg.color_range_start, end = msg.color_range_end;
        ours->format(msg, b);
        EXPECT_EQ(fmt::to_string(b), fmt::to_string(a));
        EXPECT_EQ(msg.color_range_start, start);
        EXPECT_EQ(msg.color_range_end, end);
      }
    }
  }
  // The clone formats alike.
  spdlog::details::log_msg msg("ipc", spdlog::level::info, "m");
  // spdlog clones a formatter to give several sinks their own, so a clone has to write the same
  // bytes.
  spdlog::memory_buf_t a, b;
  pattern.format(msg, a);
  ours->clone()->format(msg, b);
  EXPECT_EQ(fmt::to_string(b), fmt::to_string(a));
}

// The installed sink writes what spdlog's colour sink writes with the same
// formatter, colours on and off, every level.
TEST(LogFormat, SinkWritesWhatTheColourSinkWrites) {
  // The position is at the end after writing, hence the rewind. `c` is an int so that EOF stays
  // distinct from every byte.
  auto read_all = [](std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    return text;
  };
  for (bool colour : {false, true}) {
    std::FILE* ours_file = std::tmpfile();
    std::FILE* theirs_file = std::tmpfile();
    ASSERT_TRUE(ours_file && theirs_file);
    auto ours = line_sink(ours_file, colour);
    // Colour is forced on or off because automatic mode would find that a temporary file is no
    // terminal and write none.
    spdlog::sinks::ansicolor_sink<spdlog::details::console_nullmutex> theirs(
        theirs_file, colour ? spdlog::color_mode::always : spdlog::color_mode::never);
    theirs.set_formatter(line_formatter());
    for (int level = spdlog::level::trace; level <= spdlog::level::critical; ++level) {
      spdlog::details::log_msg msg("ipc", static_cast<spdlog::level::level_enum>(level), "[IPC] Sending request");
      ours->log(msg);
      theirs.log(msg);
    }
    const std::string written = read_all(ours_file);
    EXPECT_EQ(written, read_all(theirs_file)) << colour;
    // Keeps two empty files from passing as equal. The coloured range ends before the logger name,
    // so this text is unbroken with colours on too.
    EXPECT_NE(written.find("ipc: [IPC] Sending request\n"), std::string::npos) << written;
    std::fclose(ours_file);
    std::fclose(theirs_file);
  }
}

}  // namespace
}  // namespace orvek::lib

#include <sstream>

#include <spdlog/sinks/ostream_sink.h>

#include "python/manager.h"
#include "runtime/runtime.h"
#include "sidecar/manager.h"
#include "worker/log.h"

namespace orvek::lib {
namespace {

// The worker modules' events arrive under their own targets and levels.
class TargetLoggers : public ::testing::Test {
 protected:
  // The registry would otherwise keep loggers whose sink refers to `out_`, which is destroyed with
  // the fixture.
  void TearDown() override {
    for (std::string_view t : kTargetLoggers) spdlog::drop(std::string(t));
  }
  void install(std::string_view filter) {
    // Clears what an earlier install in the same test has collected, so the exact comparison after
    // the second install sees only new lines.
    out_.str("");
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    sink->set_pattern("%n|%l|%v");
    // `filter` must be a text that parses, since the result is dereferenced directly.
    register_target_loggers(sink, *LogFilter::parse(filter));
  }
  std::ostringstream out_;
};

TEST_F(TargetLoggers, ManagerAndClientEventsCarryTheirTargets) {
  install(kDefaultLogFilter);
  {
    // A zorvin that exits at once: the manager logs its start, the client its ping.
    runtime::Runtime rt(2);
    config::AppConfig cfg;
    cfg.zorvin.binary_path = "/bin/true";
    auto mgr = std::make_shared<runtime::Locked<sidecar::NativeSidecarManager>>(cfg);
    // The lambda is called on the spot and its coroutine uses the captured `mgr`. The closure
    // lives until the full expression ends, which is after `block_on` has returned.
    auto failed = rt.block_on([&]() -> runtime::Task<bool> {
      auto m = co_await mgr->lock();
      auto started = co_await m->start();
      co_return !started;
    }());
    EXPECT_TRUE(failed);
  }
  // Both events are at debug: the manager's target lies under orvek_lib and passes the default
  // filter, while "ai_engine" gets info and is held back.
  worker::detail::log_event(python::kManagerTarget, spdlog::level::debug, "python engine already running");
  worker::detail::log_event("ai_engine", spdlog::level::debug, "Traceback (most recent call last):");
  const std::string text = out_.str();
  EXPECT_NE(text.find("orvek_lib::sidecar::manager|info|starting native Zorvin binary=/bin/true"), std::string::npos)
      << text;
  EXPECT_NE(text.find("ipc|info|[IPC] Sending request"), std::string::npos) << text;
  EXPECT_NE(text.find("orvek_lib::python::manager|debug|python engine already running"), std::string::npos) << text;
  EXPECT_EQ(text.find("[ipc]"), std::string::npos) << text;      // the target is the logger's name, not in the text
  EXPECT_EQ(text.find("Traceback"), std::string::npos) << text;  // a worker's standard error only from debug on

  // A bare "debug" applies to all targets, so a worker's debug line now comes through. The names
  // are still registered from the first install, and the new sink and filter must take over.
  install("debug");
  worker::detail::log_event("zorvin", spdlog::level::debug, "model loaded");
  EXPECT_EQ(out_.str(), "zorvin|debug|model loaded\n");
}

}  // namespace
}  // namespace orvek::lib
