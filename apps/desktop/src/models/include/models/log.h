// Structured log events of provisioning (internal), under the module's own
// target, through the shared event writer (utils/log_event.h): "message
// key=value ...", values as they are. Tested through the captured lines in
// tests/models/registry_test.cpp.
#pragma once

#include "utils/log_event.h"

namespace orvek::models::detail {

inline constexpr std::string_view kDownloadTarget = "orvek_lib::models::download";

using utils::log_event;
using utils::LogField;

}  // namespace orvek::models::detail
