// Rule files on disk: the rules directory and the user directory, the
// layered load of builtin.yaml, custom.yaml and disabled.yaml, the limits
// every rule and file must respect, and the writers of the user's files.
// Tested by tests/regex/loader_test.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "regex/errors.h"
#include "regex/models.h"

namespace orvek::regex::loader {

inline constexpr std::uint64_t kMaxYamlBytes = 262'144;
inline constexpr std::size_t kMaxCustomRules = 200;
inline constexpr std::size_t kMaxIdChars = 64;
inline constexpr std::size_t kMaxPatternChars = 2'000;
inline constexpr std::size_t kMaxDescriptionChars = 500;
inline constexpr std::int32_t kMinPriority = -1'000;
inline constexpr std::int32_t kMaxPriority = 10'000;

inline constexpr std::string_view kBuiltinFile = "builtin.yaml";
inline constexpr std::string_view kCustomFile = "custom.yaml";
inline constexpr std::string_view kDisabledFile = "disabled.yaml";

struct LayeredRules {
  std::vector<RegexRule> rules;
  std::vector<std::string> disabled;
};

// The configured directory when absolute, else joined to the application root.
[[nodiscard]] std::filesystem::path resolve_rules_dir(std::string_view configured,
                                                      const std::filesystem::path& application_root);
// The user directory's file when its metadata can be read, else the rules directory's.
[[nodiscard]] std::filesystem::path overlay_file(const std::filesystem::path& user_dir,
                                                 const std::filesystem::path& rules_dir, std::string_view file_name);
[[nodiscard]] std::expected<std::uint64_t, RegexError> file_byte_len(const std::filesystem::path& path);
// The rules of one file: missing or oversized files give an empty list.
[[nodiscard]] std::expected<std::vector<RegexRule>, RegexError> load_rule_list(const std::filesystem::path& path);
// Disabled ids of one file; every problem is a warning and no ids.
[[nodiscard]] std::vector<std::string> load_disabled_ids(const std::filesystem::path& path);
[[nodiscard]] std::expected<LayeredRules, RegexError> load_rules_layered(const std::filesystem::path& rules_dir,
                                                                         const std::filesystem::path& user_dir,
                                                                         bool include_custom);
// The first limit the rule breaks, if any.
[[nodiscard]] std::expected<void, RegexError> validate_rule_shape(const RegexRule& rule);
[[nodiscard]] std::expected<void, RegexError> reject_oversized_yaml(std::string_view text);
// Parses rule text as given to the import command (trimmed first).
[[nodiscard]] std::expected<std::vector<RegexRule>, std::string> parse_rules_text(std::string_view text);

// Both writers replace the file atomically (temporary file in the same
// folder, flushed, renamed), under one process-wide lock per file.
[[nodiscard]] std::expected<void, RegexError> write_custom_rules(const std::filesystem::path& dir,
                                                                 const std::vector<RegexRule>& rules);
[[nodiscard]] std::expected<void, RegexError> write_disabled_ids(const std::filesystem::path& dir,
                                                                 const std::vector<std::string>& ids);

}  // namespace orvek::regex::loader
