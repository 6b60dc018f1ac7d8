// Process logging. Tested by tests/lib/logging_test.cpp.
#include "lib/logging.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/sink.h>

#include "orvek/protocol/protocol.h"
#include "orvek/text/text.h"

namespace orvek::lib {
namespace {

// Ignores case, so "INFO" and "info" name the same level. An empty result means "not a level
// word", which the filter parser relies on to tell a bare level from a bare target.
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

// Accepts ASCII letters, digits and "_:-." under the default C locale, so "orvek_lib::python"
// passes while a text with a blank or '=' inside is refused. The cast to unsigned char is needed
// because std::isalnum is undefined for negative values, which bytes above 0x7F can be.
bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' || c == '.')) return false;
  return true;
}

// Lines as the pattern "%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %n: %v" writes them
// (UTC; the level right-aligned in five columns, that column coloured),
// without the pattern's chain of field writers: a line costs a copy of the
// date and time cached for the current second, the microseconds, the level,
// the name and the text. Its sink calls it under the sink's lock.
class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    using namespace std::chrono;
    const auto since = msg.time.time_since_epoch();
    const auto secs = duration_cast<seconds>(since);
    // The separate flag matters for the first line: cached_secs_ starts at zero, which is itself a
    // valid second, while prefix_ is still empty.
    if (!cached_ || secs != cached_secs_) {
      prefix_ = orvek::protocol::utc_seconds(system_clock::to_time_t(msg.time)) + '.';
      cached_secs_ = secs;
      cached_ = true;
    }
    dest.append(prefix_.data(), prefix_.data() + prefix_.size());
    // What is left after removing the whole seconds, 0 to 999999 for times since 1970. The digits
    // are filled from the right so leading zeros stay: 42 gives "000042".
    const auto micros = static_cast<unsigned>((duration_cast<microseconds>(since) - secs).count());
    char digits[6];
    for (int i = 5, v = static_cast<int>(micros); i >= 0; --i, v /= 10) digits[i] = static_cast<char>('0' + v % 10);
    dest.append(digits, digits + 6);
    dest.push_back('Z');
    dest.push_back(' ');
    // spdlog declares the colour range mutable, so it can be set on a const message. The sink
    // reads these two offsets back to know where to insert the colour codes; the padding lies
    // inside the range.
    msg.color_range_start = dest.size();
    const spdlog::string_view_t level = spdlog::level::to_string_view(msg.level);
    // Pads but never cuts: "info" gets one blank in front, while "warning", with seven letters, is
    // written whole and pushes the rest of the line along.
    for (std::size_t pad = level.size(); pad < kLevelColumns; ++pad) dest.push_back(' ');
    dest.append(level.data(), level.data() + level.size());
    msg.color_range_end = dest.size();
    dest.push_back(' ');
    dest.append(msg.logger_name.data(), msg.logger_name.data() + msg.logger_name.size());
    dest.push_back(':');
    dest.push_back(' ');
    dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
    dest.push_back('\n');
  }
  // The copy starts with an empty cache and builds its own prefix on its first line, so no state
  // is shared between formatters.
  [[nodiscard]] std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }

 private:
  static constexpr std::size_t kLevelColumns = 5;
  std::string prefix_;  // "2026-12-17T06:36:06."
  std::chrono::seconds cached_secs_{};
  bool cached_ = false;
};

// Writes each line, its level's colour included, with one write(2) on the
// stream's descriptor (spdlog's colour sink makes five, one per piece),
// after flushing the stream's own buffer so the lines keep their place
// among what others write to it. Nothing is kept back: a line is out when
// log() returns. Write errors drop the line, as the stream would.
class LineSink final : public spdlog::sinks::sink {
 public:
  LineSink(std::FILE* stream, bool colour) : stream_(stream), colour_(colour), formatter_(line_formatter()) {}

  void log(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    // Held from formatting to the last byte written: the formatter changes its cached second as it
    // runs, and a line may take more than one write.
    std::lock_guard lock(mutex_);
    // Cleared first because a formatter set through set_pattern may mark no colour range; stale
    // offsets would then put codes in the wrong place. With both at zero the line goes out plain.
    msg.color_range_start = 0;
    msg.color_range_end = 0;
    formatter_->format(msg, line);
    const std::size_t start = msg.color_range_start, end = msg.color_range_end;
    std::fflush(stream_);
    if (!colour_ || end <= start) {
      write_all(line.data(), line.size());
      return;
    }
    // Indexed by the numeric level, so kColours must keep one entry per spdlog level in enum
    // order, from trace at 0 to off at 6.
    const std::string_view code = kColours[static_cast<std::size_t>(msg.level)];
    spdlog::memory_buf_t coloured;
    coloured.append(line.data(), line.data() + start);
    coloured.append(code.data(), code.data() + code.size());
    coloured.append(line.data() + start, line.data() + end);
    coloured.append(kReset.data(), kReset.data() + kReset.size());
    coloured.append(line.data() + end, line.data() + line.size());
    write_all(coloured.data(), coloured.size());
  }
  void flush() override {
    std::lock_guard lock(mutex_);
    std::fflush(stream_);
  }
  void set_pattern(const std::string& pattern) override {
    // Takes no lock here, since set_formatter locks mutex_ itself and a std::mutex must not be
    // locked twice by one thread.
    set_formatter(std::make_unique<spdlog::pattern_formatter>(pattern));
  }
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
    std::lock_guard lock(mutex_);
    formatter_ = std::move(formatter);
  }

 private:
  // The colours of spdlog's colour sink, by level (trace .. off).
  static constexpr std::string_view kColours[] = {"\033[37m",        "\033[36m",        "\033[32m", "\033[33m\033[1m",
                                                  "\033[31m\033[1m", "\033[1m\033[41m", "\033[m"};
  static constexpr std::string_view kReset = "\033[m";

  // Continues after a short write from the first unwritten byte and retries when a signal
  // interrupts the call. Any other failure abandons the rest of the line. Callers hold mutex_.
  void write_all(const char* data, std::size_t size) {
    const int fd = ::fileno(stream_);
    while (size > 0) {
      const ssize_t n = ::write(fd, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }

  std::mutex mutex_;
  std::FILE* stream_;
  bool colour_;
  std::unique_ptr<spdlog::formatter> formatter_;
};

// Guards g_filter and g_sink, which install_logging sets together and logger() reads to build
// loggers later on.
std::mutex g_mutex;
std::optional<LogFilter> g_filter;
spdlog::sink_ptr g_sink;

}  // namespace

// Splits at commas and skips empty parts, so "info,,ipc=debug" is accepted, but one bad directive
// rejects the whole text. If several bare levels are given, the last one stays.
std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  LogFilter filter;
  bool any = false;
  while (true) {
    auto comma = text.find(',');
    std::string_view part = orvek::text::trim(text.substr(0, comma));
    if (!part.empty()) {
      auto eq = part.find('=');
      if (eq == std::string_view::npos) {
        // The level is tried before the target, so a bare "debug" sets the fallback, while a bare
        // "ipc" enables that target at trace.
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
    // With the directive "orvek_lib=debug", the target "orvek_lib::commands" matches because "::"
    // follows the prefix, but "orvek_library" does not.
    bool prefix = target.size() >= t.size() && target.compare(0, t.size(), t) == 0 &&
                  (target.size() == t.size() || target.substr(t.size()).starts_with("::"));
    // Using >= rather than > lets the later of two directives for the same target win:
    // "ipc=info,ipc=debug" gives debug.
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
  // Dereferenced without a check, so kDefaultLogFilter must remain a text that parse accepts. A
  // variable that is set but does not parse also ends here.
  return *LogFilter::parse(kDefaultLogFilter);
}

bool colour_from_environment() {
  const char* v = std::getenv("NO_COLOR");
  return v == nullptr || *v == '\0';
}

std::expected<void, std::string> install_logging(const LogOptions& options) {
  static std::atomic<bool> installed{false};
  // The exchange claims installation in one atomic step, so of two threads calling at once exactly
  // one goes on.
  if (installed.exchange(true)) return std::unexpected(std::string("failed to set global default subscriber"));

  // A filter in the options that does not parse is not an error; the environment's filter takes
  // its place.
  LogFilter filter = options.filter ? LogFilter::parse(*options.filter).value_or(filter_from_environment())
                                    : filter_from_environment();
  const bool colour = options.colour.value_or(colour_from_environment());

  spdlog::sink_ptr sink = line_sink(options.stream, colour);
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

std::unique_ptr<spdlog::formatter> line_formatter() { return std::make_unique<LineFormatter>(); }

spdlog::sink_ptr line_sink(std::FILE* stream, bool colour) { return std::make_shared<LineSink>(stream, colour); }

void register_target_loggers(const spdlog::sink_ptr& sink, const LogFilter& filter) {
  for (std::string_view target : kTargetLoggers) {
    const std::string name(target);
    auto l = std::make_shared<spdlog::logger>(name, sink);
    l->set_level(filter.level_for(target));
    l->flush_on(spdlog::level::trace);
    // register_logger throws when the name is taken, so the old entry is dropped first. Code still
    // holding the old logger's pointer keeps using that one.
    spdlog::drop(name);
    spdlog::register_logger(l);
  }
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  // Held across lookup and registration, so two threads asking for the same new target cannot both
  // register it, which would make the second throw.
  std::lock_guard g(g_mutex);
  if (auto existing = spdlog::get(std::string(target))) return existing;
  // Before installation there is no sink to build on, so the caller gets the default logger and
  // its events carry that logger's name instead of the target.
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

// Only values are checked for quoting; the message and the keys go in as given. For example,
// message "done" with id "7" and error "a b" becomes: done id=7 error="a b".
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
