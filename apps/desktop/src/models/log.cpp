// Structured log events. Tested through tests/models/registry_test.cpp.
#include "models/log.h"

namespace orvek::models::detail {

// Builds one line such as "[orvek_lib::models::download] text path=/x" and hands it to the default
// spdlog logger, returning before any text is built when there is no logger or the level is off.
void log_event(std::string_view target, spdlog::level::level_enum level, std::string_view message,
               std::initializer_list<LogField> fields) {
  auto logger = spdlog::default_logger();
  if (!logger || !logger->should_log(level)) return;
  std::string line;
  line.reserve(target.size() + message.size() + 3);
  line += '[';
  line += target;
  line += "] ";
  line += message;
  for (const auto& [key, value] : fields) {
    line += ' ';
    line += key;
    line += '=';
    line += value;
  }
  // The line goes in as an argument, so braces in a path or error text are not read as format
  // placeholders.
  logger->log(level, "{}", line);
}

}  // namespace orvek::models::detail
