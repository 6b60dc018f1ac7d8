// normalize_text with a map from every byte of its result back to the input,
// for callers that find something in the text as import reads it and must
// change it where it stands in the source (internal to orvek_documents; used
// by the masked DOCX export).
//
//   auto n = normalize_text_mapped("Jose\u0301\u00A0\u00A0Nu\u0301n\u0303ez");
//   n.text == "José Núñez";                    // exactly normalize_text's result
//   n.source_begin(0) == 0;                     // 'J'
//   n.source_end(n.text.size() - 1) == input.size();  // "ez" ends the input
//
// A character that NFC composes, and a blank folded from a run of white
// space, stand for their whole source: a range found in the text maps to the
// source range from the first source byte of its first byte to the last of
// its last, so the white space and control characters dropped inside it are
// part of that range. Tested by tests/documents/normalize_map_test.cpp.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::documents {

struct NormalizedText {
  // Output bytes [out, next span's out) come from source bytes [in, in_end):
  // byte for byte when `linear`, else all of them from the whole range.
  struct Span {
    std::size_t out = 0;
    std::size_t in = 0;
    std::size_t in_end = 0;
    bool linear = false;
  };
  std::string text;
  std::vector<Span> spans;  // by `out`, covering every byte of `text`

  // First source byte behind text byte `pos` (pos < text.size()).
  [[nodiscard]] std::size_t source_begin(std::size_t pos) const;
  // One past the last source byte behind text byte `pos` (pos < text.size()).
  [[nodiscard]] std::size_t source_end(std::size_t pos) const;
};

// normalize_text(input) with its map; nullopt when `input` is not valid UTF-8
// (normalize_text repairs such input, and a repaired byte has no place).
[[nodiscard]] std::optional<NormalizedText> normalize_text_mapped(std::string_view input);

// What a search for a value reads: normalize_text's result without the
// characters that change nothing a reader sees, so that one of them inside
// a value does not hide it: tatweel (U+0640), the soft hyphen (U+00AD), the
// combining grapheme joiner (U+034F), the Mongolian vowel separator
// (U+180E), the zero-width space, non-joiner and joiner (U+200B to U+200D),
// the word joiner (U+2060), the zero-width no-break space (U+FEFF) and the
// bidirectional marks (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to
// U+2069). Dropped like control characters: a range found in the text maps
// to a source range that holds the ones inside it.
//
//   search_text("فيــصل") == "فيصل";   // فيــصل, فيصل
[[nodiscard]] std::string search_text(std::string_view input);
[[nodiscard]] std::optional<NormalizedText> search_text_mapped(std::string_view input);

}  // namespace orvek::documents
