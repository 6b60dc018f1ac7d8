// Structured log events. Tested through tests/regex/registry_test.cpp.
#include "log.h"

namespace orvek::regex::detail {

// Appends each field to the message as " key=value" and logs one line. It is passed as an argument
// to "{}", so braces in a value aren't read as format directives.
void log_event(spdlog::level::level_enum level, std::string_view message, std::initializer_list<LogField> fields) {
  auto logger = spdlog::default_logger();
  if (!logger || !logger->should_log(level)) return;
  std::string line(message);
  for (const auto& [key, value] : fields) {
    line += ' ';
    line += key;
    line += '=';
    line += value;
  }
  logger->log(level, "{}", line);
}

}  // namespace orvek::regex::detail
