// Sentence splitting and the token estimate used to size chunks.
//
//   split_sentences("A. B. C.")        -> {"A", "B", "C."}
//   split_sentences("Pi is 3.14 now")  -> {"Pi is 3.14 now"}
//   estimate_tokens("Hello, world!")   == 4
//
// A sentence ends at a run of . ! ? U+061F U+3002 followed by white space
// (marks and white space are dropped), or at any run of line feeds. Tokens are
// maximal runs of word characters plus every other non-space character.
// Tested by tests/chunking/chunking_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorvin::chunking {

// Sentences of one page text, each trimmed and never empty. The text is used
// as given (callers normalise line ends first); views point into `text`.
std::vector<std::string_view> split_sentences(std::string_view text);

// Token estimate of `text`; at least 1.
std::uint32_t estimate_tokens(std::string_view text);

// A page text trimmed, with CR LF and lone CR turned into LF, trimmed again.
std::string normalize_page_text(std::string_view text);

}  // namespace zorvin::chunking
