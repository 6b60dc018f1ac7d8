// Structured log events for every desktop area: a message with name=value
// fields under a target, written through spdlog.
//
//   utils::log_event("orvek_lib::models::download", spdlog::level::warn, "optional file skipped",
//                    {{"file", name}, {"error", text}});
//
// The logger registered under the target's name is used when there is one
// (the process logging registers the areas' targets, so each line carries its
// own target); else the process logger, with "[target] " before the message.
// The process target itself ("orvek_lib") always means the process logger,
// with no prefix. Values are written as they are, or, with
// FieldValues::Quoted, as JSON strings when they hold blanks, quotes or '='
// (or are empty). Safe to call from any thread.
// Tested by tests/utils/log_event_test.cpp.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include <spdlog/spdlog.h>

namespace orvek::utils {

inline constexpr std::string_view kProcessLogTarget = "orvek_lib";

using LogField = std::pair<std::string_view, std::string>;

enum class FieldValues { AsIs, Quoted };

// True when an event of `level` under `target` would be written.
[[nodiscard]] bool log_enabled(std::string_view target, spdlog::level::level_enum level);

void log_event(std::string_view target, spdlog::level::level_enum level, std::string_view message,
               std::initializer_list<LogField> fields = {}, FieldValues values = FieldValues::AsIs);

}  // namespace orvek::utils
