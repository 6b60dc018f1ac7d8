// Compilation of rule patterns with RE2: Perl classes made Unicode-aware,
// the nesting pre-scan and the compiled-size limit.
// Tested by tests/regex/pattern_test.cpp.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace orvek::regex {

// Limits applied to every rule pattern.
inline constexpr int kMaxNesting = 50;
inline constexpr std::size_t kMaxCompiledBytes = 1'048'576;

// Rewrites \d \D \s \S \w \W, outside and inside brackets, into Unicode
// classes (\p{Nd}, White_Space, letters/marks/digits/connectors), since RE2
// reads them as ASCII. \b and \B are left as they are (ASCII word boundary).
// Text inside \Q...\E is copied unchanged.
[[nodiscard]] std::string translate_perl_classes(std::string_view pattern);

// Deepest nesting of groups and repetitions in the pattern.
[[nodiscard]] int nesting_depth(std::string_view pattern);

// Compiles a rule pattern: translated classes, case-insensitive unless
// `case_sensitive`, nesting at most 50, compiled program at most 1 MiB.
// The error is RE2's own message or the limit broken.
[[nodiscard]] std::expected<std::shared_ptr<const re2::RE2>, std::string> compile_pattern(std::string_view pattern,
                                                                                          bool case_sensitive);

}  // namespace orvek::regex
