// Rule loading benchmark: what over-limit and large custom rules cost the
// engine at start-up, on reload and on import. Each case runs in its own
// child process, so its peak resident memory is its own.
//
//   rule_load_bench            20 over-limit rules; 200 large valid rules
//   rule_load_bench --smoke    2 over-limit rules; 10 large valid rules (CI)
//
// Cases:
//   over-limit  a custom.yaml of N rules whose compiled form is far over
//               the 1 MiB limit (\w{1000} and the like, each different):
//               the start-up load, then one reload
//   import      N valid rules, each close to the size limit, imported in
//               one call (test compilation, write, reload): time, and the
//               peak memory of the process against the engine before it
//   builtin     the built-in rules alone: start-up load and one reload
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <orvek/testkit/testkit.h>
#include <spdlog/spdlog.h>

#include <re2/re2.h>

#include "regex/engine.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

long current_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

std::string rule_yaml(const std::string& id, const std::string& pattern) {
  // Single-quoted YAML scalar: only the quote itself needs doubling.
  std::string quoted;
  for (char c : pattern) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return fmt::format(
      "- id: {}\n  description: bench rule\n  pattern: '{}'\n  category: CUSTOM\n  priority: 10\n"
      "  confidence: 0.5\n  enabled: true\n  validation: none\n",
      id, quoted);
}

// A scratch folder holding a copy of the shipped rules and an empty user
// folder, removed when the case ends.
struct Dirs {
  explicit Dirs(const std::string& tag)
      : root(fmt::format("rule-load-bench-{}", tag)), rules(root / "rules"), user(root / "user") {
    fs::create_directories(rules);
    fs::create_directories(user / "regex");
    fs::copy_file(fs::path(ORVEK_SOURCE_DIR) / "config/regex/builtin.yaml", rules / "builtin.yaml");
  }
  orvek::testkit::ScratchDir root;
  fs::path rules, user;
};

orvek::regex::RegexEngine build(const Dirs& d) {
  orvek::regex::RegexSettings settings;
  settings.rules_dir = d.rules.string();
  orvek::regex::RegexPaths paths;
  paths.user_config_dir = d.user;
  auto engine = orvek::regex::RegexEngine::from_config(settings, paths);
  if (!engine) {
    std::fprintf(stderr, "engine: %s\n", engine.error().text().c_str());
    std::exit(1);
  }
  return std::move(*engine);
}

// Over-limit patterns, all different so that nothing can be shared between them.
std::string over_limit_pattern(int i) {
  switch (i % 4) {
    case 0:
      return fmt::format("\\w{{{}}}", 1000 - i);
    case 1:
      return fmt::format("x{}\\w{{{}}}", i, 900);
    case 2:
      return fmt::format("(?:\\w\\d){{{}}}", 400 + i);
    default:
      return fmt::format("\\S{{2}}\\w{{{}}}", 800 + i);
  }
}

// A valid pattern whose compiled form is about 600 KiB: just under the limit's half.
std::string large_pattern(int i) { return fmt::format("(?:REF{:04d}-)\\w{{55}}", i); }

void case_over_limit(int n) {
  const Dirs d("over");
  std::string yaml;
  for (int i = 0; i < n; ++i) yaml += rule_yaml(fmt::format("over_{}", i), over_limit_pattern(i));
  std::ofstream(d.user / "regex" / "custom.yaml") << yaml;
  auto t0 = Clock::now();
  auto engine = build(d);
  const double load_ms = ms_since(t0);
  t0 = Clock::now();
  auto reloaded = engine.registry().reload();
  const double reload_ms = ms_since(t0);
  if (!reloaded) std::exit(1);
  std::printf("over-limit: %d custom rules refused (%zu compiled of %zu); start-up load %.0f ms, reload %.0f ms\n", n,
              engine.registry().compiled().size(), engine.registry().rules().size(), load_ms, reload_ms);
}

void case_import(int n) {
  const Dirs d("import");
  auto engine = build(d);
  const long before_kib = current_rss_kib();
  const long before_peak_kib = peak_rss_kib();
  std::string yaml;
  for (int i = 0; i < n; ++i) yaml += rule_yaml(fmt::format("large_{}", i), large_pattern(i));
  const auto t0 = Clock::now();
  auto count = engine.import_custom_rules_yaml(yaml, true);
  const double import_ms = ms_since(t0);
  if (!count) {
    std::fprintf(stderr, "import: %s\n", count.error().text().c_str());
    std::exit(1);
  }
  const long after_kib = current_rss_kib();
  const long peak_kib = peak_rss_kib();
  std::printf(
      "import: %zu large rules (%zu compiled) in %.0f ms; resident %ld MiB before, %ld MiB after, peak %ld MiB "
      "(+%ld MiB over the engine before, +%ld MiB over the earlier peak)\n",
      *count, engine.registry().compiled().size(), import_ms, before_kib / 1024, after_kib / 1024, peak_kib / 1024,
      (peak_kib - before_kib) / 1024, (peak_kib - before_peak_kib) / 1024);
}

void case_builtin() {
  const Dirs d("builtin");
  auto t0 = Clock::now();
  auto engine = build(d);
  const double load_ms = ms_since(t0);
  t0 = Clock::now();
  if (!engine.registry().reload()) std::exit(1);
  const double reload_ms = ms_since(t0);
  long instructions = 0;
  int largest = 0;
  for (const auto& rule : engine.registry().compiled()) {
    instructions += rule.regex->ProgramSize();
    largest = std::max(largest, rule.regex->ProgramSize());
  }
  std::printf(
      "builtin: %zu rules (%ld KiB of programs, the largest %d KiB); start-up load %.1f ms, reload %.1f ms, peak %ld "
      "MiB\n",
      engine.registry().compiled().size(), instructions * 8 / 1024, largest * 8 / 1024, load_ms, reload_ms,
      peak_rss_kib() / 1024);
}

template <typename F>
void in_child(F&& body) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    std::fflush(stdout);
    std::_Exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "rule_load_bench: a case failed\n");
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
  spdlog::set_level(spdlog::level::err);
  in_child([] { case_builtin(); });
  in_child([&] { case_over_limit(smoke ? 2 : 20); });
  in_child([&] { case_import(smoke ? 10 : 200); });
  return 0;
}
