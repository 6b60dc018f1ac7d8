// Structured log events. Tested by tests/utils/log_event_test.cpp.
#include "utils/log_event.h"

#include <memory>

#include "orvek/protocol/protocol.h"

namespace orvek::utils {
namespace {

struct Target {
  std::shared_ptr<spdlog::logger> logger;
  bool named;  // the logger carries the target as its name
};

Target target_logger(std::string_view target) {
  if (target == kProcessLogTarget) return {spdlog::default_logger(), true};
  if (auto named = spdlog::get(std::string(target))) return {named, true};
  return {spdlog::default_logger(), false};
}

// A value as it is, or as a JSON string when it is empty or holds blanks, quotes or '='.
void append_quoted(std::string& out, const std::string& value) {
  if (!value.empty() && value.find_first_of(" \t\r\n\"=") == std::string::npos)
    out += value;
  else
    protocol::append_json_string(out, value);
}

}  // namespace

bool log_enabled(std::string_view target, spdlog::level::level_enum level) {
  auto t = target_logger(target);
  return t.logger && t.logger->should_log(level);
}

void log_event(std::string_view target, spdlog::level::level_enum level, std::string_view message,
               std::initializer_list<LogField> fields, FieldValues values) {
  auto t = target_logger(target);
  if (!t.logger || !t.logger->should_log(level)) return;
  std::string line;
  line.reserve(message.size() + target.size() + 16 * fields.size() + 3);
  if (!t.named) {
    line += '[';
    line += target;
    line += "] ";
  }
  line += message;
  for (const auto& [key, value] : fields) {
    line += ' ';
    line += key;
    line += '=';
    if (values == FieldValues::Quoted)
      append_quoted(line, value);
    else
      line += value;
  }
  t.logger->log(level, spdlog::string_view_t(line));
}

}  // namespace orvek::utils
