// The built-in rules for the masked-export tests, as the export command
// hands them over (needs ORVEK_BUILTIN_RULES_DIR).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "documents/masking_export.h"
#include "regex/engine.h"

namespace orvek::documents::masking_export::testing {

// The built-in rules as the export command hands them over: every text a
// chunk, each match with its text's index and character offsets.
class BuiltinRules {
 public:
  BuiltinRules() {
    orvek::regex::RegexSettings settings;
    settings.rules_dir = ORVEK_BUILTIN_RULES_DIR;
    auto engine = orvek::regex::RegexEngine::from_config(settings, orvek::regex::RegexPaths{});
    EXPECT_TRUE(engine) << engine.error().text();
    if (engine) engine_.emplace(std::move(*engine));
  }
  [[nodiscard]] std::expected<std::vector<orvek::regex::RegexEntity>, orvek::regex::RegexError> detect(
      const std::vector<std::string>& texts) const {
    std::vector<orvek::regex::ChunkInput> chunks;
    for (const std::string& t : texts) chunks.push_back({std::to_string(chunks.size()), t, std::nullopt, std::nullopt});
    return engine_->detect_chunks(chunks);
  }
  [[nodiscard]] RuleScan scan() const {
    return [this](const std::vector<std::string>& texts) -> std::expected<std::vector<RuleFinding>, std::string> {
      auto found = detect(texts);
      if (!found) return std::unexpected(found.error().text());
      std::vector<RuleFinding> out;
      for (const auto& e : *found) out.push_back({std::stoul(e.chunk), e.start, e.end, e.label});
      return out;
    };
  }

 private:
  std::optional<orvek::regex::RegexEngine> engine_;
};

}  // namespace orvek::documents::masking_export::testing
