// Log events of the worker modules. Tested through tests/python/worker_test.cpp.
#include "python/log.h"

#include <memory>

namespace orvek::python::detail {
namespace {

// Formats log events as one line, the message followed by key=value fields, and hands it to a
// logger that is looked up anew on each call: the one registered under the target's name, or else
// spdlog's default.
struct Target {
  std::shared_ptr<spdlog::logger> logger;
  bool named;  // the logger carries the target as its name
};

Target target_logger(std::string_view target) {
  if (auto named = spdlog::get(std::string(target))) return {named, true};
  return {spdlog::default_logger(), false};
}

void append_value(std::string& out, const std::string& value) {
  // Quotes keep a value one field when it is split at spaces. A backslash alone does not bring
  // them: a\b stays bare, while a "b" becomes "a \"b\"".
  bool quote = value.empty() || value.find_first_of(" \t\r\n\"=") != std::string::npos;
  if (!quote) {
    out += value;
    return;
  }
  out += '"';
  for (char c : value) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  out += '"';
}

}  // namespace

bool log_enabled(std::string_view target, spdlog::level::level_enum level) {
  auto t = target_logger(target);
  return t.logger && t.logger->should_log(level);
}

void log_event(std::string_view target, spdlog::level::level_enum level, std::string_view message,
               std::initializer_list<LogField> fields) {
  auto t = target_logger(target);
  if (!t.logger || !t.logger->should_log(level)) return;
  std::string line;
  line.reserve(message.size() + target.size() + 16 * fields.size() + 3);
  // The default logger's name does not show the target, so the target goes into the text.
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
    append_value(line, value);
  }
  // Passed as an argument, so braces in the message or a value print literally.
  t.logger->log(level, "{}", line);
}

}  // namespace orvek::python::detail
