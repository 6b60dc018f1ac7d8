// Label normalisation of the language model's answers: English schema names
// ("national id", "National-ID", "NATIONAL_ID") become the Arabic entity
// labels used everywhere else; any other label keeps its text with its white
// space normalised.
//
//   to_schema_label(" national   id ") == "هوية وطنية"
//   to_schema_label("credit card")      == "CREDIT_CARD"   // no row
//   en_to_ar("PERSON")                  == "شخص"
//
// The label patterns are compiled once, on first use, and are safe to use
// from any thread afterwards; the fence search is a linear scan. Tested by tests/slm/parser_test.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvin::slm {

// The Arabic label of an upper-case key, exact and case-sensitive.
[[nodiscard]] std::optional<std::string_view> en_to_ar(std::string_view key);

// The normalised label (possibly empty).
[[nodiscard]] std::string to_schema_label(std::string_view label);

// Whole-text tests with the shared patterns:
//   ascii_label:  ^[A-Za-z0-9_\- ]+$
//   label:        1 to 64 characters, no line feed, each a word character,
//                 white space, "-", an Arabic mark U+064B..U+065F, U+0670 or
//                 U+0640.
[[nodiscard]] bool matches_ascii_label(std::string_view text);
[[nodiscard]] bool matches_label(std::string_view text);

// The inner text of the first Markdown code fence, trimmed: what group 1 of
// (?is)```(?:json)?\s*([\s\S]*?)\s*``` captures at its leftmost match.
[[nodiscard]] std::optional<std::string> find_fence(std::string_view text);

}  // namespace zorvin::slm
