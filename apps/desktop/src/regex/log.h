// Structured log events of the rule subsystem: a message and named fields,
// written through the process logger as "message key=value ..." (values as
// they are). Tested through tests/regex/registry_test.cpp (captured warnings).
#pragma once

#include "utils/log_event.h"

namespace orvek::regex::detail {

using utils::LogField;

inline void log_event(spdlog::level::level_enum level, std::string_view message,
                      std::initializer_list<LogField> fields) {
  utils::log_event(utils::kProcessLogTarget, level, message, fields);
}

}  // namespace orvek::regex::detail
