// The secrets scan and the residual scan: the compiled rules of a few
// categories run over a whole text as one chunk; masking placeholders, runs
// of block characters, blank and ignored texts are dropped before the
// per-rule cap and overlap resolution, so they cannot hide a real hit.
// Tested by tests/regex/secrets_test.cpp.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "regex/models.h"
#include "regex/registry.h"

namespace orvek::regex {

using IgnoreSet = std::unordered_set<std::string>;

// Hits of the secrets categories (residual = false) or of the residual
// categories (residual = true), sorted by start then end, de-duplicated.
// Never fails.
[[nodiscard]] std::vector<ResidualHit> scan_filtered(std::string_view text, std::span<const CompiledRule> rules,
                                                     bool residual, const IgnoreSet& ignore);

// Distinct categories of the hits, in order of first appearance.
[[nodiscard]] std::vector<std::string> residual_categories(const std::vector<ResidualHit>& hits);

// Whole-text filters, built once per process.
[[nodiscard]] bool is_masking_placeholder(std::string_view text);
[[nodiscard]] bool is_block_run(std::string_view text);

}  // namespace orvek::regex
