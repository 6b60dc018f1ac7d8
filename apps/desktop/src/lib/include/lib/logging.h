// Process logging of ORVEK: levelled events as text lines (UTC timestamp,
// level, target, message and name=value fields), no log file.
//
//   auto installed = orvek::lib::install_logging({});   // once, first thing
//   if (!installed) fatal(installed.error());            // "failed to set global default subscriber"
//   spdlog::info("ORVEK desktop starting environment=development");
//
// The filter comes from SPDLOG_LEVEL, else "info,orvek_lib=debug"; the
// configuration's logging.level never changes it. The process logger's
// target is "orvek_lib"; the worker modules' targets (kTargetLoggers) are
// registered with it, more through lib::logger(). Colours unless
// NO_COLOR is set to a non-empty value.
// Tested by tests/lib/logging_test.cpp.
#pragma once

#include <array>
#include <cstdio>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

namespace orvek::lib {

inline constexpr std::string_view kDefaultLogFilter = "info,orvek_lib=debug";
inline constexpr std::string_view kLogFilterVariable = "SPDLOG_LEVEL";
inline constexpr std::string_view kAppTarget = "orvek_lib";

// A filter of directives "level" and "target=level"; the directive with the
// longest target that is a prefix of an event's target (at a "::" boundary
// or whole) decides, else the bare level, else off.
class LogFilter {
 public:
  // None when any directive does not parse (also for an empty text).
  [[nodiscard]] static std::optional<LogFilter> parse(std::string_view text);
  [[nodiscard]] spdlog::level::level_enum level_for(std::string_view target) const;

 private:
  std::optional<spdlog::level::level_enum> fallback_;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> targets_;
};

struct LogOptions {
  // Where lines go: standard output in the window; the command-line runner
  // keeps standard output for its answers and logs to standard error.
  std::FILE* stream = stdout;
  // Read from the environment when none.
  std::optional<std::string> filter;
  std::optional<bool> colour;
};

// The filter and colour choice that install_logging would use.
[[nodiscard]] LogFilter filter_from_environment();
[[nodiscard]] bool colour_from_environment();

// Installs the process logger once. A second call fails with
// "failed to set global default subscriber".
[[nodiscard]] std::expected<void, std::string> install_logging(const LogOptions& options);

// The targets that get a logger of their own at installation, so that their
// events carry the target rather than the process logger's: the worker
// client, the two workers' standard error, the worker managers, the masked
// DOCX export, the runtime commands, the model downloads and the engine
// installer.
inline constexpr std::array<std::string_view, 9> kTargetLoggers = {
    "ipc",
    "zorvin",
    "ai_engine",
    "orvek_lib::python::manager",
    "orvek_lib::sidecar::manager",
    "orvek_lib::documents::masking_export",
    "orvek_lib::commands",
    "orvek_lib::models::download",
    "orvek_lib::python::install",
};

// The formatter of the installed sink: "2026-12-17T06:36:06.491600Z  info
// ipc: [IPC] Sending request request_id=…", the same bytes as spdlog's
// pattern "%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %n: %v" in UTC, in less time.
[[nodiscard]] std::unique_ptr<spdlog::formatter> line_formatter();

// The installed sink: lines of line_formatter() on `stream`, the level
// coloured with spdlog's colour sink's codes when `colour`; the same bytes
// as that sink, each line written at once with one write(2).
[[nodiscard]] spdlog::sink_ptr line_sink(std::FILE* stream, bool colour);

// Registers one logger per kTargetLoggers entry on `sink`, levelled by
// `filter`, replacing any registered under the same name. install_logging
// calls it with its own sink and filter.
void register_target_loggers(const spdlog::sink_ptr& sink, const LogFilter& filter);

// A logger for `target` (e.g. "orvek_lib::shell"), levelled by the installed filter.
[[nodiscard]] std::shared_ptr<spdlog::logger> logger(std::string_view target);

// "message key=value key=value": a value that is empty or holds a blank, a
// quote, '=' or a control character is written as a JSON string
// (error="file \"x\" missing\nline 2"); UTF-8 stays as it is.
using LogField = std::pair<std::string_view, std::string>;
[[nodiscard]] std::string log_line(std::string_view message, std::initializer_list<LogField> fields);

}  // namespace orvek::lib
