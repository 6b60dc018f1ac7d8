// The tokenizer's own character classes (punctuation and alphanumerics as
// tokenizer.json pre-tokenizers define them) and its character decoding, over
// the shared decoder of orvek/text/text.h; the other text helpers are used
// from there by their own names.
// Tested by tests/gliner/tokenizer_test.cpp.
#pragma once

#include <orvek/text/text.h>

#include <cstddef>
#include <string_view>

namespace zorvin::gliner::unicode {

// Decodes the character at byte `pos`; `len` receives the bytes it takes. A
// malformed sequence is one U+FFFD over its maximal subpart.
inline char32_t decode(std::string_view text, std::size_t pos, std::size_t& len) noexcept {
  const auto d = orvek::text::decode(text, pos);
  len = d.length;
  return d.code_point;
}

// Bytes taken by the character at `pos` (pos < text.size()).
inline std::size_t char_length(std::string_view text, std::size_t pos) noexcept {
  return orvek::text::decode(text, pos).length;
}

bool is_punctuation(char32_t cp);   // ASCII punctuation or general category P*
bool is_alphanumeric(char32_t cp);  // Alphabetic or N*

}  // namespace zorvin::gliner::unicode
