// The tokenizer's own character classes (punctuation and alphanumerics as
// tokenizer.json pre-tokenizers define them), over the shared text helpers of
// orvek/text/text.h, which this header brings into the gliner namespace.
// Tested by tests/gliner/tokenizer_test.cpp.
#pragma once

#include <orvek/text/text.h>

#include <cstddef>
#include <string_view>

namespace zorvin::gliner::unicode {

using orvek::text::append;
using orvek::text::append_lower;
using orvek::text::is_ascii;
using orvek::text::is_char_boundary;
using orvek::text::is_white_space;
using orvek::text::trim;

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
