// Log events of the worker modules (internal): a message with name=value
// fields under a target ("ipc", "zorvin", "orvek_lib::python::manager", ...),
// through the shared event writer (utils/log_event.h); values holding
// blanks, quotes or '=' are quoted. Tested through tests/worker/worker_test.cpp.
#pragma once

#include "utils/log_event.h"

namespace orvek::worker::detail {

inline constexpr std::string_view kIpcTarget = "ipc";

using utils::log_enabled;
using utils::LogField;

inline void log_event(std::string_view target, spdlog::level::level_enum level, std::string_view message,
                      std::initializer_list<LogField> fields = {}) {
  utils::log_event(target, level, message, fields, utils::FieldValues::Quoted);
}

}  // namespace orvek::worker::detail
