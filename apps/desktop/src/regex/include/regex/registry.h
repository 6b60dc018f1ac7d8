// The rule registry: the merged rule list, the disabled ids and the compiled
// rules in priority order; reload, enable/disable, export, summaries and
// import of custom rules.
//
// Not thread safe: used only through the rule engine, under its lock. While
// detection holds that lock, `compiled()` and `prefilter()` are shared
// read-only by the matching workers.
// Tested by tests/regex/registry_test.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "regex/errors.h"
#include "regex/models.h"

namespace re2 {
class RE2;
}

namespace orvek::regex {

// One enabled, shape-checked rule with its compiled expression.
struct CompiledRule {
  std::string id;
  std::string description;
  std::string pattern;
  std::int32_t priority = 50;
  float confidence = 1.0F;
  bool enabled = true;
  ValidationKind validation = ValidationKind::None;
  RegexCategory category = RegexCategory::Custom;
  std::shared_ptr<const re2::RE2> regex;
};

class RulePrefilter;  // matcher.h

class RuleRegistry {
 public:
  // Both directories and flags, empty lists; call reload() to fill them.
  RuleRegistry(std::filesystem::path rules_dir, std::filesystem::path user_dir, bool case_sensitive,
               bool include_custom);
  // A registry whose rules directory and user directory are both `dir`, reloaded.
  [[nodiscard]] static std::expected<RuleRegistry, RegexError> load(const std::filesystem::path& dir,
                                                                    bool case_sensitive, bool include_custom);

  // Reloads the files and recompiles. On failure nothing changes.
  [[nodiscard]] std::expected<void, RegexError> reload();
  [[nodiscard]] std::expected<void, RegexError> set_rule_enabled(std::string_view rule_id, bool enabled);
  [[nodiscard]] std::expected<std::string, RegexError> export_merged_json() const;
  [[nodiscard]] std::expected<std::string, RegexError> export_merged_yaml() const;
  [[nodiscard]] std::vector<RuleSummary> summaries(bool include_patterns) const;
  // Tests, merges and writes custom rules, then reloads; the number written.
  [[nodiscard]] std::expected<std::size_t, RegexError> import_custom_rules(const std::vector<RegexRule>& rules,
                                                                           bool replace);

  [[nodiscard]] const std::filesystem::path& rules_dir() const { return rules_dir_; }
  [[nodiscard]] const std::filesystem::path& user_dir() const { return user_dir_; }
  [[nodiscard]] const std::vector<RegexRule>& rules() const { return rules_; }
  [[nodiscard]] const std::vector<std::string>& disabled() const { return disabled_; }
  [[nodiscard]] const std::vector<CompiledRule>& compiled() const { return compiled_; }
  // One-pass filter over all compiled rules (null when none could be built).
  [[nodiscard]] const std::shared_ptr<const RulePrefilter>& prefilter() const { return prefilter_; }
  [[nodiscard]] bool case_sensitive() const { return case_sensitive_; }
  [[nodiscard]] bool include_custom() const { return include_custom_; }

 private:
  void recompile();

  // The outcome of compiling one pattern: the expression, or why it was refused.
  using CompileOutcome = std::expected<std::shared_ptr<const re2::RE2>, std::string>;

  std::filesystem::path rules_dir_;
  std::filesystem::path user_dir_;
  std::vector<RegexRule> rules_;
  std::vector<std::string> disabled_;
  std::vector<CompiledRule> compiled_;
  bool case_sensitive_;
  bool include_custom_;
  std::shared_ptr<const RulePrefilter> prefilter_;
  // Outcomes of the last compilation (and of an import's tests), by
  // pattern, for the patterns of the current rules only: a reload compiles
  // only the patterns it has not seen, since a pattern's outcome depends on
  // nothing but the pattern and the fixed case flag.
  std::unordered_map<std::string, CompileOutcome> outcomes_;
};

}  // namespace orvek::regex
