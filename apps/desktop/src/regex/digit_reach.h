// Where in a text a rule that needs a digit may match: every match of such
// a rule holds a decimal digit within its first `lead` characters, has at
// most `gap` characters between two of its digits and at most `tail` after
// the last, so a search may start a little before the next digit and stop a
// little after a group of digits, and text far from any digit is never
// scanned. The bounds are read from the pattern text.
//
//   const auto reach = digit_reach(rule.regex->pattern());  // nothing: no such bounds
//   const DigitRuns runs = digit_runs(text);                // once per text, for every rule
//   // a match starting at s has a digit of `runs` in [s, s + 4 * reach->lead] bytes
//   // (a character is at most four), its digits at most 4 * reach->gap bytes apart,
//   // and it ends by 4 * reach->tail bytes after its last digit
//
// Tested by tests/regex/matcher_test.cpp.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace orvek::regex {

struct DigitReach {
  std::size_t lead = 0;  // characters a match may have before its first digit
  std::size_t tail = 0;  // after its last digit
  std::size_t gap = 0;   // between two of its digits
};

// The bounds of a pattern (RE2 syntax) every match of which holds a digit,
// or nothing when it may match without one, when a bound is infinite, or
// when it uses a construct this reading does not know.
[[nodiscard]] std::optional<DigitReach> digit_reach(std::string_view pattern);

// Byte ranges [begin, end) of a text, in order and apart, that hold every
// character a digit class can match (ASCII, Arabic-Indic, Persian and NKo
// digits, and every character of three bytes or more, where the other
// scripts' digits are), and little else.
struct DigitRun {
  std::size_t begin, end;
};
using DigitRuns = std::vector<DigitRun>;
[[nodiscard]] DigitRuns digit_runs(std::string_view text);

}  // namespace orvek::regex
