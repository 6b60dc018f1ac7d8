// Helpers of the rule tests: scratch folders, file writing, captured log
// lines, and rules compiled without the files.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <orvek/testkit/testkit.h>

#include "pattern.h"
#include "regex/models.h"
#include "regex/registry.h"
#include "support/log_capture.h"

namespace orvek::regex::testing {

// A fresh folder under the system temporary directory, removed at the end.
class ScratchDir : public orvek::testkit::ScratchDir {
 public:
  ScratchDir() : orvek::testkit::ScratchDir("orvek-regex-test") {}
};

using orvek::testkit::read_file;
using orvek::testkit::write_file;

using orvek::desktop::testkit::LogCapture;

// A compiled rule made directly from its fields.
inline CompiledRule make_rule(std::string id, std::string pattern, std::int32_t priority = 50,
                              ValidationKind validation = ValidationKind::None,
                              RegexCategory category = RegexCategory::Custom, bool case_sensitive = false) {
  auto re = compile_pattern(pattern, case_sensitive);
  EXPECT_TRUE(re.has_value()) << (re ? "" : re.error());
  CompiledRule r;
  r.id = std::move(id);
  r.pattern = std::move(pattern);
  r.priority = priority;
  r.validation = validation;
  r.category = category;
  r.regex = re ? *re : nullptr;
  return r;
}

inline ChunkInput chunk(std::string text, std::string id = "c1") {
  return ChunkInput{std::move(id), std::move(text), std::nullopt, std::nullopt};
}

// A rule mapping as YAML text.
inline std::string rule_yaml(const std::string& id, const std::string& pattern, int priority = 50,
                             const std::string& category = "CUSTOM") {
  return "- id: '" + id + "'\n  category: " + category + "\n  priority: " + std::to_string(priority) +
         "\n  pattern: '" + pattern + "'\n";
}

}  // namespace orvek::regex::testing
