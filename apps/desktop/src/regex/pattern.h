// Compilation of rule patterns with RE2: Perl classes made Unicode-aware,
// the nesting pre-scan and the compiled-size limit, judged cheaply first.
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

// True when parts of the pattern may compile to instructions that the
// finished program drops again (empty groups or alternatives, {0}, empty
// \Q\E, and negations, which can make a class empty and a branch dead). Such
// a pattern can need far more room while compiling than its program takes.
[[nodiscard]] bool may_shrink_when_finished(std::string_view pattern);

// Compiles a rule pattern: translated classes, case-insensitive unless
// `case_sensitive`, nesting at most 50, compiled program at most 1 MiB.
// The error is RE2's own message or the limit broken ("compiled regex
// exceeds size limit of 1048576 bytes (needs N)").
//
// A first compile with room for three times the limit's instructions
// decides most patterns: one that fits is measured, one that does not is
// refused at once ("... (needs more than N)"), since before the program is
// finished RE2 holds fewer than twice the instructions it keeps. Only a
// pattern that overflows the first compile and may shrink when finished
// (may_shrink_when_finished) is compiled in full before it is judged, so
// the verdict is always that of compile_pattern_in_full. An accepted
// pattern is compiled again with the full memory budget for matching.
[[nodiscard]] std::expected<std::shared_ptr<const re2::RE2>, std::string> compile_pattern(std::string_view pattern,
                                                                                          bool case_sensitive);

// The verdict of compile_pattern without keeping the compiled form (no
// second compile for an accepted pattern).
[[nodiscard]] std::expected<void, std::string> check_pattern(std::string_view pattern, bool case_sensitive);

// The same limits with every pattern compiled in full before its size is
// judged: slow on over-limit patterns. The reference for compile_pattern.
[[nodiscard]] std::expected<std::shared_ptr<const re2::RE2>, std::string> compile_pattern_in_full(
    std::string_view pattern, bool case_sensitive);

}  // namespace orvek::regex
