// Structured log events of provisioning (internal): "[target] message
// key=value ...", written through the process logger. Tested through the
// captured lines in tests/models/registry_test.cpp.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include <spdlog/spdlog.h>

namespace orvek::models::detail {

inline constexpr std::string_view kDownloadTarget = "orvek_lib::models::download";
inline constexpr std::string_view kInstallTarget = "orvek_lib::python::install";

using LogField = std::pair<std::string_view, std::string>;

void log_event(std::string_view target, spdlog::level::level_enum level, std::string_view message,
               std::initializer_list<LogField> fields = {});

}  // namespace orvek::models::detail
