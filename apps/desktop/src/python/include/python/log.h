// Log events of the worker modules (internal): a message with name=value
// fields under a target ("ipc", "zorvin", "orvek_lib::python::manager", ...).
// The logger registered under the target's name is used when there is one,
// else the process logger with the target in brackets before the message.
// Tested through tests/python/worker_test.cpp.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include <spdlog/spdlog.h>

namespace orvek::python::detail {

inline constexpr std::string_view kIpcTarget = "ipc";
inline constexpr std::string_view kManagerTarget = "orvek_lib::python::manager";

using LogField = std::pair<std::string_view, std::string>;

// True when an event of `level` under `target` would be written.
[[nodiscard]] bool log_enabled(std::string_view target, spdlog::level::level_enum level);

// "message name=value ...": values holding blanks, quotes or '=' are quoted.
void log_event(std::string_view target, spdlog::level::level_enum level, std::string_view message,
               std::initializer_list<LogField> fields = {});

}  // namespace orvek::python::detail
