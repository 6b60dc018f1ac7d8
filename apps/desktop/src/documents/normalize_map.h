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

}  // namespace orvek::documents
