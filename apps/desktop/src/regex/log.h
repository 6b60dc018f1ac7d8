// Structured log events of the rule subsystem: a message and named fields,
// written through the process logger as "message key=value ...".
// Tested through tests/regex/registry_test.cpp (captured warnings).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include <spdlog/spdlog.h>

namespace orvek::regex::detail {

using LogField = std::pair<std::string_view, std::string>;

void log_event(spdlog::level::level_enum level, std::string_view message, std::initializer_list<LogField> fields);

}  // namespace orvek::regex::detail
