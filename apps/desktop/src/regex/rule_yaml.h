// YAML reading and writing of rule lists and disabled-id lists, with the
// exact messages for duplicate keys, missing keys and unknown words.
// Tested by tests/regex/records_test.cpp.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "regex/models.h"

namespace orvek::regex::detail {

// Parses a YAML sequence of rule mappings. The message carries the reader's
// position ("missing field `id` at line 3 column 3").
[[nodiscard]] std::expected<std::vector<RegexRule>, std::string> parse_rule_list(std::string_view text);
// Parses a list of plain ids, else a list of mappings with `id`; the error is
// the second form's message.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> parse_disabled_ids(std::string_view text);
// Rules with all eight keys; an empty list is "[]".
[[nodiscard]] std::expected<std::string, std::string> emit_rules_yaml(const std::vector<RegexRule>& rules);
[[nodiscard]] std::expected<std::string, std::string> emit_ids_yaml(const std::vector<std::string>& ids);

}  // namespace orvek::regex::detail
