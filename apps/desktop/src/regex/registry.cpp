// The rule registry. Tested by tests/regex/registry_test.cpp.
#include "regex/registry.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include <orvek/text/text.h>
#include "log.h"
#include "matcher.h"
#include "pattern.h"
#include "regex/loader.h"
#include "rule_yaml.h"

namespace orvek::regex {
namespace fs = std::filesystem;

// Keeps the merged rule list and everything derived from it. Rules and disabled ids come from disk
// through reload, and recompile turns the enabled ones into compiled_, sorted by priority, and
// then into prefilter_. The constructor only stores its settings, so nothing is matched until load
// or reload has run. Changes are written to the user directory first and take effect through a
// reload. outcomes_ carries compile results, failures included, from one reload to the next; its
// key is the pattern alone, so an entry holds only for the case_sensitive_ it was compiled with.
RuleRegistry::RuleRegistry(fs::path rules_dir, fs::path user_dir, bool case_sensitive, bool include_custom)
    : rules_dir_(std::move(rules_dir)),
      user_dir_(std::move(user_dir)),
      case_sensitive_(case_sensitive),
      include_custom_(include_custom) {}

// One directory serves as both rules and user directory, so later edits are written beside the
// loaded rules.
std::expected<RuleRegistry, RegexError> RuleRegistry::load(const fs::path& dir, bool case_sensitive,
                                                           bool include_custom) {
  RuleRegistry registry(dir, dir, case_sensitive, include_custom);
  if (auto ok = registry.reload(); !ok) return std::unexpected(ok.error());
  return registry;
}

// A loader error returns before any member changes, so the previous rules stay in service. A rule
// with a bad shape or pattern is no error here: recompile logs and skips it.
std::expected<void, RegexError> RuleRegistry::reload() {
  auto loaded = loader::load_rules_layered(rules_dir_, user_dir_, include_custom_);
  if (!loaded) return std::unexpected(loaded.error());
  rules_ = std::move(loaded->rules);
  disabled_ = std::move(loaded->disabled);
  recompile();
  return {};
}

void RuleRegistry::recompile() {
  compiled_.clear();
  // The old filter goes before the new one is built; parts of it that
  // patterns still in use can take over are kept.
  const RulePrefilter::SplitCache previous = prefilter_ ? prefilter_->splits() : RulePrefilter::SplitCache{};
  prefilter_.reset();
  // Outcomes kept for reuse are those of patterns still in use; the rest
  // are released before anything new is compiled.
  std::unordered_set<std::string_view> in_use;
  // The views point into the patterns of rules_, which must not change while this set is alive.
  for (const RegexRule& rule : rules_) {
    // The same two conditions guard the compile loop below, so the outcomes kept are those it will
    // look up. Disabling a rule drops its outcome unless another enabled rule has the same
    // pattern.
    if (rule.enabled && loader::validate_rule_shape(rule)) in_use.insert(rule.pattern);
  }
  std::erase_if(outcomes_, [&](const auto& entry) { return !in_use.contains(entry.first); });
  for (const RegexRule& rule : rules_) {
    if (!rule.enabled) continue;
    if (auto shape = loader::validate_rule_shape(rule); !shape) {
      detail::log_event(spdlog::level::warn, "skipping invalid rule",
                        {{"rule_id", rule.id}, {"error", shape.error().text()}});
      continue;
    }
    auto found = outcomes_.find(rule.pattern);
    if (found == outcomes_.end()) {
      // A failure is stored like a success: a bad pattern is compiled once but logged on each
      // recompile, for each rule that uses it.
      found = outcomes_.emplace(rule.pattern, compile_pattern(rule.pattern, case_sensitive_)).first;
    }
    if (!found->second) {
      detail::log_event(spdlog::level::warn, "skipping rule with invalid regex",
                        {{"rule_id", rule.id}, {"error", found->second.error()}});
      continue;
    }
    compiled_.push_back(CompiledRule{rule.id, rule.description, rule.pattern, rule.priority, rule.confidence,
                                     rule.enabled, rule.validation, rule.category, *found->second});
  }
  // Highest priority first, ties in load order: priorities 5, 10, 5 become 10, 5, 5 with the two
  // fives in their old order.
  std::stable_sort(compiled_.begin(), compiled_.end(),
                   [](const CompiledRule& a, const CompiledRule& b) { return a.priority > b.priority; });
  // Built after the sort, so the filter is given the rules in their final order.
  prefilter_ = RulePrefilter::build(compiled_, case_sensitive_, previous);
  detail::log_event(spdlog::level::info, "regex rules loaded",
                    {{"enabled", std::to_string(compiled_.size())}, {"total", std::to_string(rules_.size())}});
}

// Edits only the list of disabled ids; the rule's own flag is renewed by the reload. An unknown id
// is refused before anything is written.
std::expected<void, RegexError> RuleRegistry::set_rule_enabled(std::string_view rule_id, bool enabled) {
  const bool known = std::any_of(rules_.begin(), rules_.end(), [&](const RegexRule& r) { return r.id == rule_id; });
  if (!known) return std::unexpected(RegexError::other(fmt::format("unknown rule id: {}", rule_id)));
  if (enabled) {
    std::erase(disabled_, std::string(rule_id));
  } else if (std::find(disabled_.begin(), disabled_.end(), rule_id) == disabled_.end()) {
    disabled_.emplace_back(rule_id);
  }
  if (auto written = loader::write_disabled_ids(user_dir_, disabled_); !written) return written;
  return reload();
}

// Works from rules_, so disabled rules and those skipped by recompile are exported too. The JSON
// library throws on text that is not valid UTF-8, which the catch turns into an error value.
std::expected<std::string, RegexError> RuleRegistry::export_merged_json() const {
  try {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const RegexRule& r : rules_) list.push_back(to_json(r));
    return list.dump(2);
  } catch (const std::exception& e) {
    return std::unexpected(RegexError::other(e.what()));
  }
}

std::expected<std::string, RegexError> RuleRegistry::export_merged_yaml() const {
  auto text = detail::emit_rules_yaml(rules_);
  if (!text) return std::unexpected(RegexError::yaml("export", text.error()));
  return std::move(*text);
}

std::vector<RuleSummary> RuleRegistry::summaries(bool include_patterns) const {
  std::vector<RuleSummary> out;
  out.reserve(rules_.size());
  for (const RegexRule& r : rules_) {
    // The flag is the rule's own, so a rule skipped for a bad pattern still shows as enabled.
    RuleSummary s{r.id, std::string(category_label(r.category)), r.enabled, r.description, r.priority, std::nullopt};
    if (include_patterns) s.pattern = r.pattern;
    out.push_back(std::move(s));
  }
  return out;
}

namespace {

// The custom rules already on disk, located as for loading.
std::expected<std::vector<RegexRule>, RegexError> read_existing_custom(const fs::path& user_dir,
                                                                       const fs::path& rules_dir) {
  const fs::path path = loader::overlay_file(user_dir, rules_dir, loader::kCustomFile);
  std::error_code ec;
  const auto status = fs::status(path, ec);
  // No file means no custom rules yet, so a first import merges into an empty list.
  if (ec || !fs::exists(status)) return std::vector<RegexRule>{};
  const auto size = loader::file_byte_len(path);
  if (!size) return std::unexpected(size.error());
  // Must be an error, not an empty list: the caller writes the merged result back, which would
  // then lose the rules already in the file.
  if (*size > loader::kMaxYamlBytes) {
    return std::unexpected(RegexError::limit(
        "yaml_size", fmt::format("existing custom.yaml exceeds maximum size of {} bytes", loader::kMaxYamlBytes)));
  }
  // Same reading rules as a load, except that an oversized file is an error (above).
  return loader::load_rule_list(path);
}

}  // namespace

// Every check comes before the write, so a refused import leaves the file and outcomes_ as they
// were. The result counts all custom rules after the merge, not just those passed in.
std::expected<std::size_t, RegexError> RuleRegistry::import_custom_rules(const std::vector<RegexRule>& rules,
                                                                         bool replace) {
  // Checked before compiling, to spare the work on an oversized list; the merged list is checked
  // again because existing rules add to it.
  if (rules.size() > loader::kMaxCustomRules) {
    return std::unexpected(RegexError::limit("rule_count", fmt::format("custom rules exceed maximum of {} (got {})",
                                                                       loader::kMaxCustomRules, rules.size())));
  }
  // The expressions compiled by the tests serve the reload below.
  std::unordered_map<std::string, CompileOutcome> tested;
  for (const RegexRule& rule : rules) {
    // Disabled rules are tested as well, unlike in recompile.
    if (auto shape = loader::validate_rule_shape(rule); !shape) return std::unexpected(shape.error());
    const CompileOutcome* outcome = nullptr;
    if (auto known = outcomes_.find(rule.pattern); known != outcomes_.end()) {
      outcome = &known->second;
    } else if (auto again = tested.find(rule.pattern); again != tested.end()) {
      outcome = &again->second;
    } else {
      outcome = &tested.emplace(rule.pattern, compile_pattern(rule.pattern, case_sensitive_)).first->second;
    }
    if (!*outcome) return std::unexpected(RegexError::invalid_pattern(rule.id, outcome->error()));
  }
  std::vector<RegexRule> merged;
  if (replace) {
    merged = rules;
  } else {
    auto existing = read_existing_custom(user_dir_, rules_dir_);
    if (!existing) return std::unexpected(existing.error());
    merged = std::move(*existing);
    for (const RegexRule& rule : rules) {
      // A known id is replaced in place and keeps its position. When merging, an id given twice
      // ends as one rule, the later one.
      auto it = std::find_if(merged.begin(), merged.end(), [&](const RegexRule& r) { return r.id == rule.id; });
      if (it != merged.end())
        *it = rule;
      else
        merged.push_back(rule);
    }
  }
  if (merged.size() > loader::kMaxCustomRules) {
    return std::unexpected(RegexError::limit("rule_count", fmt::format("custom rules exceed maximum of {} (got {})",
                                                                       loader::kMaxCustomRules, merged.size())));
  }
  std::unordered_set<std::string> seen;
  for (const RegexRule& rule : merged) {
    // The merge never appends an id already present, so a duplicate comes from the passed list
    // under replace or from the existing file.
    if (!seen.insert(rule.id).second) return std::unexpected(RegexError::duplicate_id(rule.id));
  }
  if (auto written = loader::write_custom_rules(user_dir_, merged); !written) return std::unexpected(written.error());
  // Has to precede the reload, whose recompile finds these outcomes instead of compiling again and
  // drops those of disabled rules.
  outcomes_.merge(tested);
  if (auto reloaded = reload(); !reloaded) return std::unexpected(reloaded.error());
  return merged.size();
}

}  // namespace orvek::regex
