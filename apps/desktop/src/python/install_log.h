// Log events of the engine installation (internal), under the installer's own
// target, through the shared event writer (utils/log_event.h): "message
// key=value ...", values as they are.
#pragma once

#include "utils/log_event.h"

namespace orvek::python::detail {

inline constexpr std::string_view kInstallTarget = "orvek_lib::python::install";

inline void install_log(spdlog::level::level_enum level, std::string_view message,
                        std::initializer_list<utils::LogField> fields = {}) {
  utils::log_event(kInstallTarget, level, message, fields);
}

}  // namespace orvek::python::detail
