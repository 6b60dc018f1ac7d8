// Process logging. Tested by tests/lib/logging_test.cpp.
#include "lib/logging.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>

#include "orvek/protocol/protocol.h"
#include "orvek/text/text.h"

namespace orvek::lib {
namespace {

std::optional<spdlog::level::level_enum> level_of(std::string_view word) {
  const std::string w = orvek::text::to_lower(word);
  if (w == "trace") return spdlog::level::trace;
  if (w == "debug") return spdlog::level::debug;
  if (w == "info") return spdlog::level::info;
  if (w == "warn" || w == "warning") return spdlog::level::warn;
  if (w == "error") return spdlog::level::err;
  if (w == "off") return spdlog::level::off;
  return std::nullopt;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' || c == '.')) return false;
  return true;
}

std::mutex g_mutex;
std::optional<LogFilter> g_filter;
spdlog::sink_ptr g_sink;

}  // namespace

std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  LogFilter filter;
  bool any = false;
  while (true) {
    auto comma = text.find(',');
    std::string_view part = orvek::text::trim(text.substr(0, comma));
    if (!part.empty()) {
      auto eq = part.find('=');
      if (eq == std::string_view::npos) {
        if (auto level = level_of(part)) {
          filter.fallback_ = *level;
        } else if (valid_target(part)) {
          filter.targets_.emplace_back(std::string(part), spdlog::level::trace);
        } else {
          return std::nullopt;
        }
      } else {
        auto target = orvek::text::trim(part.substr(0, eq));
        auto level = level_of(orvek::text::trim(part.substr(eq + 1)));
        if (!level || !valid_target(target)) return std::nullopt;
        filter.targets_.emplace_back(std::string(target), *level);
      }
      any = true;
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (!any) return std::nullopt;
  return filter;
}

spdlog::level::level_enum LogFilter::level_for(std::string_view target) const {
  std::size_t best = 0;
  std::optional<spdlog::level::level_enum> chosen;
  for (const auto& [t, level] : targets_) {
    bool prefix = target.size() >= t.size() && target.compare(0, t.size(), t) == 0 &&
                  (target.size() == t.size() || target.substr(t.size()).starts_with("::"));
    if (prefix && t.size() >= best) {
      best = t.size();
      chosen = level;
    }
  }
  if (chosen) return *chosen;
  return fallback_.value_or(spdlog::level::off);
}

LogFilter filter_from_environment() {
  if (const char* v = std::getenv(std::string(kLogFilterVariable).c_str())) {
    if (auto f = LogFilter::parse(v)) return *f;
  }
  return *LogFilter::parse(kDefaultLogFilter);
}

bool colour_from_environment() {
  const char* v = std::getenv("NO_COLOR");
  return v == nullptr || *v == '\0';
}

std::expected<void, std::string> install_logging(const LogOptions& options) {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return std::unexpected(std::string("failed to set global default subscriber"));

  LogFilter filter = options.filter ? LogFilter::parse(*options.filter).value_or(filter_from_environment())
                                    : filter_from_environment();
  const bool colour = options.colour.value_or(colour_from_environment());

  spdlog::sink_ptr sink;
  if (options.stream == stderr)
    sink = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(colour ? spdlog::color_mode::always
                                                                            : spdlog::color_mode::never);
  else
    sink = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(colour ? spdlog::color_mode::always
                                                                            : spdlog::color_mode::never);
  sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %n: %v",
                                                                  spdlog::pattern_time_type::utc));
  auto main_logger = std::make_shared<spdlog::logger>(std::string(kAppTarget), sink);
  main_logger->set_level(filter.level_for(kAppTarget));
  main_logger->flush_on(spdlog::level::trace);
  {
    std::lock_guard g(g_mutex);
    g_filter = filter;
    g_sink = sink;
  }
  spdlog::set_default_logger(main_logger);
  register_target_loggers(sink, filter);
  return {};
}

void register_target_loggers(const spdlog::sink_ptr& sink, const LogFilter& filter) {
  for (std::string_view target : kTargetLoggers) {
    const std::string name(target);
    auto l = std::make_shared<spdlog::logger>(name, sink);
    l->set_level(filter.level_for(target));
    l->flush_on(spdlog::level::trace);
    spdlog::drop(name);
    spdlog::register_logger(l);
  }
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  std::lock_guard g(g_mutex);
  if (auto existing = spdlog::get(std::string(target))) return existing;
  if (!g_sink) return spdlog::default_logger();
  auto l = std::make_shared<spdlog::logger>(std::string(target), g_sink);
  l->set_level(g_filter ? g_filter->level_for(target) : spdlog::level::info);
  l->flush_on(spdlog::level::trace);
  spdlog::register_logger(l);
  return l;
}

namespace {

// A value is written as it is unless it is empty or holds a blank, a quote,
// '=' or a control character; then it is quoted and escaped as a JSON
// string, so no value can break the line or fake a field.
bool needs_quotes(std::string_view value) {
  if (value.empty()) return true;
  return std::any_of(value.begin(), value.end(),
                     [](char c) { return c == ' ' || c == '"' || c == '=' || static_cast<unsigned char>(c) < 0x20; });
}

}  // namespace

std::string log_line(std::string_view message, std::initializer_list<LogField> fields) {
  std::string line(message);
  for (const auto& [key, value] : fields) {
    line += ' ';
    line += key;
    line += '=';
    if (needs_quotes(value)) {
      protocol::append_json_string(line, value);
    } else {
      line += value;
    }
  }
  return line;
}

}  // namespace orvek::lib
