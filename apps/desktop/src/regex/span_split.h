// A rule's group 1 found by the automata rather than by a backtracking
// search, for the rules written as A(G)B with group 1 at the top level of a
// plain sequence.
//
//   const auto split = span_split(*rule.regex);  // null: the rule cannot be split
//   if (split) {
//     if (const auto g = group_one(*split, text, match_start, match_end)) ...  // else search as usual
//   }
//
// A split is read-only once made and safe for concurrent use.
// Tested by tests/regex/matcher_test.cpp.
#pragma once

#include <re2/re2.h>

#include <cstddef>
#include <memory>
#include <optional>

namespace orvek::regex {

// A rule written as A(G)B, its group 1 at the top level of a plain
// sequence, compiled in parts, so that group 1 of a match found by the
// automata is found by them too rather than by a backtracking search. Over
// a match [s, e): A's preferred match from s ends at x, and G's preferred
// match from x ends at y; when B matches all of [y, e), G followed by B
// matches all of [x, e), so no other way through A is taken and group 1 is
// [x, y). When a test fails, the
// backtracking search decides.
//
// When A ends in a lazy run of one character class (a key word, then a gap
// of at most so many characters, "KEY[^\p{Nd}\n]{0,20}?"), A's preferred
// match is the key word alone: then x is the end of the key word's
// preferred match and the fewest gap characters after it from which G
// followed by B matches the rest.
struct SpanSplit {
  std::unique_ptr<re2::RE2> a;  // null when A is empty
  std::unique_ptr<re2::RE2> g;
  std::unique_ptr<re2::RE2> b;  // null when B is empty
  // A as K and a lazy gap (all null when A is not of that shape).
  std::unique_ptr<re2::RE2> k;         // null when K is empty
  std::unique_ptr<re2::RE2> gap_run;   // the gap's class, any number of times
  std::unique_ptr<re2::RE2> g_then_b;  // G followed by B
  std::size_t gap_least = 0, gap_most = 0;
};

// The parts of `rule`, compiled with its options, or null when its pattern is
// not of that shape (no group 1, top-level alternation, flags that reach past
// their place, a quantifier on group 1, a \Q quote) or a part does not compile.
[[nodiscard]] std::shared_ptr<const SpanSplit> span_split(const re2::RE2& rule);

// Group 1 of the match [start, end) of a split rule, or nothing when the
// parts cannot tell it.
[[nodiscard]] std::optional<re2::StringPiece> group_one(const SpanSplit& split, const re2::StringPiece& text,
                                                        std::size_t start, std::size_t end);

}  // namespace orvek::regex
