// The text helpers the language-model area uses, brought into its namespace
// from orvek/text/text.h (white space, boundaries, counts, prefixes and the
// stream decoder for token pieces, with its one policy for malformed bytes).
//
//   slm::trim("  علي\n")            == "علي"
//   slm::collapse_space(" a \t b ") == "a b"
//
// Tested by tests/slm/text_test.cpp.
#pragma once

#include <orvek/text/text.h>

namespace zorvin::slm {

using orvek::text::char_count;
using orvek::text::collapse_space;
using orvek::text::first_chars;
using orvek::text::is_char_boundary;
using orvek::text::is_valid_utf8;
using orvek::text::trim;
using orvek::text::Utf8StreamDecoder;

}  // namespace zorvin::slm
