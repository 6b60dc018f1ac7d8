// Small UTF-8 and Unicode property helpers shared by the tokenizer and the
// span prediction. Tested by tests/gliner/tokenizer_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorvin::gliner::unicode {

// Decodes the code point at byte `pos` of valid UTF-8 and returns it; `len`
// receives its length in bytes. Malformed input yields U+FFFD of length 1.
char32_t decode(std::string_view text, std::size_t pos, std::size_t& len);
// Length of the UTF-8 sequence led by byte `lead` (1 for a stray byte).
std::size_t sequence_length(unsigned char lead);
void append(std::string& out, char32_t cp);

bool is_white_space(char32_t cp);   // Unicode White_Space
bool is_punctuation(char32_t cp);   // ASCII punctuation or general category P*
bool is_alphanumeric(char32_t cp);  // Alphabetic or N*
// Full lower-case mapping of one code point (no context), appended to `out`.
void append_lower(std::string& out, char32_t cp);

// Removes Unicode white space at both ends.
std::string_view trim(std::string_view text);
bool is_ascii(std::string_view text);
// True when `pos` is 0, the text's length, or the offset of a lead byte.
bool is_char_boundary(std::string_view text, std::size_t pos);

}  // namespace zorvin::gliner::unicode
