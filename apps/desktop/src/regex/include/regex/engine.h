// The rule engine: the `[regex]` settings and the rule registry, detection
// over chunks in parallel (joined in chunk order), custom-rule import, and
// the secrets and residual scans.
//
//   auto engine = RegexEngine::at_startup(settings, paths);      // never fails
//   auto found  = engine.detect_chunks(chunks);                  // entities or Disabled
//   auto hits   = engine.scan_residuals(masked_text, {"[NAME-1]"});
//
// Not thread safe: one instance per process behind a blocking lock, held by
// each caller for the whole call. detect_chunks runs its chunks on the
// process-wide oneTBB pool while the caller waits.
// Tested by tests/regex/engine_test.cpp and tests/regex/corpus_test.cpp.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "regex/errors.h"
#include "regex/models.h"
#include "regex/registry.h"
#include "regex/settings.h"

namespace orvek::regex {

inline constexpr std::size_t kMaxEntitiesPerCall = 50'000;

class RegexEngine {
 public:
  // Builds the engine from the section; fails when its rule files cannot be loaded.
  [[nodiscard]] static std::expected<RegexEngine, RegexError> from_config(const RegexSettings& settings,
                                                                          const RegexPaths& paths);
  // Start-up construction: from_config, else the rules of the configuration
  // directory's "regex" folder, else an empty rule set built in memory. In
  // both fallbacks custom.yaml and disabled.yaml are the user's own regex
  // folder's (the fallback folder's only when there is no user folder).
  [[nodiscard]] static RegexEngine at_startup(const RegexSettings& settings, const RegexPaths& paths);

  RegexEngine(RegexSettings settings, RuleRegistry registry)
      : config_(std::move(settings)), registry_(std::move(registry)) {}

  [[nodiscard]] std::expected<std::vector<RegexEntity>, RegexError> detect_chunks(
      const std::vector<ChunkInput>& chunks) const;
  [[nodiscard]] std::expected<std::pair<std::vector<RegexEntity>, DetectStats>, RegexError> detect_with_stats(
      const std::vector<ChunkInput>& chunks) const;

  // Refused with "custom rules are disabled in configuration" while the
  // section's custom_rules is false; else the registry's import.
  [[nodiscard]] std::expected<std::size_t, RegexError> import_custom_rules(const std::vector<RegexRule>& rules,
                                                                           bool replace);
  // The import command's whole path: size test, parse ("invalid custom rules
  // YAML: ..."), the custom-rules gate, then import_custom_rules.
  [[nodiscard]] std::expected<std::size_t, RegexError> import_custom_rules_yaml(std::string_view yaml, bool replace);

  [[nodiscard]] std::vector<ResidualHit> scan_secrets(std::string_view text) const;
  [[nodiscard]] std::vector<ResidualHit> scan_residuals(std::string_view text,
                                                        const std::vector<std::string>& ignore) const;

  // Copies the four flags of the current configuration (rules_dir is kept);
  // the registry keeps the flags it was made with.
  void apply_flags(const RegexSettings& current);

  [[nodiscard]] const RegexSettings& config() const { return config_; }
  [[nodiscard]] RuleRegistry& registry() { return registry_; }
  [[nodiscard]] const RuleRegistry& registry() const { return registry_; }

 private:
  RegexSettings config_;
  RuleRegistry registry_;
};

}  // namespace orvek::regex
