// The rule engine. Tested by tests/regex/engine_test.cpp.
#include "regex/engine.h"

#include <algorithm>
#include <span>
#include <unordered_map>

#include <fmt/format.h>

#include "log.h"
#include "matcher.h"
#include "regex/loader.h"
#include "regex/secrets.h"
#include "work_list.h"

namespace orvek::regex {
namespace fs = std::filesystem;

namespace {

// Text of the chunks that one rule goes over in one task: its compiled state
// stays warm over them (the more text, the better). The workers of the pool
// share the rules of each run, so the runs need not shrink as the pool grows.
constexpr std::size_t kMinRunBytes = 16 * 1024;
constexpr std::size_t kMaxRunBytes = 128 * 1024;
constexpr std::size_t kRunsPerCall = 4;

// Where each run of chunks begins, and the end: runs of neighbours holding up
// to the run size of text (a longer chunk is a run of its own).
std::vector<std::size_t> chunk_runs(const std::vector<ChunkInput>& chunks) {
  std::size_t total = 0;
  for (const ChunkInput& c : chunks) total += c.text.size();
  const std::size_t run_bytes = std::clamp(total / kRunsPerCall, kMinRunBytes, kMaxRunBytes);
  std::vector<std::size_t> starts{0};
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (i > starts.back() && bytes + chunks[i].text.size() > run_bytes) {
      starts.push_back(i);
      bytes = 0;
    }
    bytes += chunks[i].text.size();
  }
  if (starts.back() != chunks.size()) starts.push_back(chunks.size());
  return starts;
}

}  // namespace

std::expected<RegexEngine, RegexError> RegexEngine::from_config(const RegexSettings& settings,
                                                                const RegexPaths& paths) {
  const fs::path rules_dir = loader::resolve_rules_dir(settings.rules_dir, paths.application_root);
  const fs::path user_dir = paths.user_config_dir ? *paths.user_config_dir / "regex" : rules_dir;
  RuleRegistry registry(rules_dir, user_dir, settings.case_sensitive, settings.custom_rules);
  if (auto ok = registry.reload(); !ok) return std::unexpected(ok.error());
  return RegexEngine(settings, std::move(registry));
}

RegexEngine RegexEngine::at_startup(const RegexSettings& settings, const RegexPaths& paths) {
  auto engine = from_config(settings, paths);
  if (engine) return std::move(*engine);
  detail::log_event(spdlog::level::warn, "regex engine failed to load; creating empty engine from defaults",
                    {{"error", engine.error().text()}});
  const fs::path fallback_dir =
      paths.config_dir ? *paths.config_dir / "regex" : paths.application_root / "config/regex";
  // The user's rule files stay the user's own: custom.yaml and disabled.yaml
  // are read from and written to the user's regex folder, never into the
  // (possibly shared) fallback folder, unless there is no user folder at all.
  const fs::path user_dir = paths.user_config_dir ? *paths.user_config_dir / "regex" : fallback_dir;
  RuleRegistry registry(fallback_dir, user_dir, settings.case_sensitive, settings.custom_rules);
  auto loaded = registry.reload();
  if (loaded) {
    RegexSettings kept = settings;
    kept.rules_dir.clear();
    return RegexEngine(std::move(kept), std::move(registry));
  }
  detail::log_event(spdlog::level::err, "regex engine unavailable", {{"error", loaded.error().text()}});
  // An empty rule set held in memory; imports and switches write to the
  // user's own regex folder (or the fallback folder when there is none).
  RegexSettings empty;
  empty.rules_dir.clear();
  empty.enabled = settings.enabled;
  empty.case_sensitive = false;
  empty.allow_overlapping = false;
  empty.custom_rules = true;
  return RegexEngine(std::move(empty), RuleRegistry(user_dir, user_dir, false, true));
}

std::expected<std::vector<RegexEntity>, RegexError> RegexEngine::detect_chunks(
    const std::vector<ChunkInput>& chunks) const {
  if (!config_.enabled) return std::unexpected(RegexError::disabled());
  const auto& rules = registry_.compiled();
  const RulePrefilter* prefilter = registry_.prefilter().get();
  // Neighbouring chunks are matched together, a task per rule and run.
  const std::vector<std::size_t> runs = chunk_runs(chunks);
  CallEntities found =
      match_runs_in_parallel(chunks, runs, rules, prefilter, config_.allow_overlapping, kMaxEntitiesPerCall);
  std::vector<RegexEntity> out = std::move(found.entities);
  if (found.found > kMaxEntitiesPerCall) {
    detail::log_event(spdlog::level::warn, "truncating regex detect results to entity budget",
                      {{"entities", std::to_string(found.found)}, {"max", std::to_string(kMaxEntitiesPerCall)}});
  }
  if (spdlog::default_logger()->should_log(spdlog::level::info)) {
    std::unordered_map<std::string, std::size_t> by_rule;
    for (const auto& e : out) ++by_rule[e.rule];
    std::string rules_text = "{";
    for (const auto& [id, n] : by_rule) {
      if (rules_text.size() > 1) rules_text += ", ";
      rules_text += fmt::format("\"{}\": {}", id, n);
    }
    rules_text += "}";
    detail::log_event(
        spdlog::level::info, "regex detection complete",
        {{"chunks", std::to_string(chunks.size())}, {"entities", std::to_string(out.size())}, {"rules", rules_text}});
  }
  return out;
}

std::expected<std::pair<std::vector<RegexEntity>, DetectStats>, RegexError> RegexEngine::detect_with_stats(
    const std::vector<ChunkInput>& chunks) const {
  auto entities = detect_chunks(chunks);
  if (!entities) return std::unexpected(entities.error());
  DetectStats stats;
  stats.chunk_count = chunks.size();
  stats.entity_count = entities->size();
  for (const RegexEntity& e : *entities) {
    ++stats.by_label[e.label];
    ++stats.by_rule[e.rule];
  }
  return std::pair{std::move(*entities), std::move(stats)};
}

std::expected<std::size_t, RegexError> RegexEngine::import_custom_rules(const std::vector<RegexRule>& rules,
                                                                        bool replace) {
  if (!config_.custom_rules) return std::unexpected(RegexError::other("custom rules are disabled in configuration"));
  return registry_.import_custom_rules(rules, replace);
}

std::expected<std::size_t, RegexError> RegexEngine::import_custom_rules_yaml(std::string_view yaml, bool replace) {
  if (auto size = loader::reject_oversized_yaml(yaml); !size) return std::unexpected(size.error());
  auto rules = loader::parse_rules_text(yaml);
  if (!rules) return std::unexpected(RegexError::other(fmt::format("invalid custom rules YAML: {}", rules.error())));
  return import_custom_rules(*rules, replace);
}

std::vector<ResidualHit> RegexEngine::scan_secrets(std::string_view text) const {
  return scan_filtered(text, registry_.compiled(), false, {});
}

std::vector<ResidualHit> RegexEngine::scan_residuals(std::string_view text,
                                                     const std::vector<std::string>& ignore) const {
  return scan_filtered(text, registry_.compiled(), true, IgnoreSet(ignore.begin(), ignore.end()));
}

void RegexEngine::apply_flags(const RegexSettings& current) {
  config_.enabled = current.enabled;
  config_.case_sensitive = current.case_sensitive;
  config_.allow_overlapping = current.allow_overlapping;
  config_.custom_rules = current.custom_rules;
}

}  // namespace orvek::regex
