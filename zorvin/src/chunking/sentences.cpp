// Sentence splitting and token estimate. Tested by tests/chunking/chunking_test.cpp.
#include "sentences.h"

#include <limits>

#include <orvek/text/text.h>

namespace zorvin::chunking {
namespace tu = orvek::text;
namespace {

// Cuts text into sentence views and estimates token counts, going by decoded characters rather
// than bytes. split_sentences looks ahead with peek, which leaves the index alone, and hands each
// piece to push_piece, which trims it and drops it when empty. Page text goes through
// normalize_page_text first, because the splitter treats line feeds, not carriage returns, as line
// ends.
bool is_mark(std::int32_t c) { return c == '.' || c == '!' || c == '?' || c == 0x061F || c == 0x3002; }

// Decodes at `i` without moving it; `len` receives the width.
std::int32_t peek(std::string_view s, std::size_t i, std::size_t& len) {
  std::size_t j = i;
  std::int32_t c = tu::next_char(s, j);
  len = j - i;
  return c;
}

void push_piece(std::vector<std::string_view>& out, std::string_view piece) {
  std::string_view t = tu::trim(piece);
  if (!t.empty()) out.push_back(t);
}

}  // namespace

std::vector<std::string_view> split_sentences(std::string_view text) {
  std::vector<std::string_view> out;
  const std::size_t n = text.size();
  std::size_t piece_start = 0;
  std::size_t i = 0;
  while (i < n) {
    std::size_t w = 0;
    std::int32_t c = peek(text, i, w);
    if (c == '\n') {
      std::size_t m = i;
      while (m < n && text[m] == '\n') ++m;
      push_piece(out, text.substr(piece_start, i - piece_start));
      piece_start = m;
      i = m;
      continue;
    }
    if (!is_mark(c)) {
      i += w;
      continue;
    }
    // A run of marks ends a sentence only when white space follows it.
    std::size_t r = i;
    while (r < n) {
      std::size_t wr = 0;
      std::int32_t cr = peek(text, r, wr);
      if (!is_mark(cr)) break;
      r += wr;
    }
    std::size_t m = r;
    while (m < n) {
      std::size_t wm = 0;
      std::int32_t cm = peek(text, m, wm);
      if (!tu::is_white_space(cm)) break;
      m += wm;
    }
    // No white space follows, so the marks belong to the piece: in "3.14" the scan resumes at "1"
    // with piece_start unchanged. Marks at the very end of the text also come here, which is why
    // the last sentence keeps them.
    if (m == r) {
      i = r;
      continue;
    }
    // The piece stops at i, before the marks. For "Hi?! Yes", i is 2, r is 4 and m is 5, so "Hi"
    // is stored and the next piece starts at "Y".
    push_piece(out, text.substr(piece_start, i - piece_start));
    piece_start = m;
    i = m;
  }
  push_piece(out, text.substr(piece_start));
  return out;
}

std::uint32_t estimate_tokens(std::string_view text) {
  std::uint64_t count = 0;
  bool in_word = false;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // next_char moves i past the character, so the loop has no step of its own.
    std::int32_t c = tu::next_char(text, i);
    std::uint8_t cls = tu::char_class(c);
    if (cls & tu::kWord) {
      if (!in_word) ++count;
      in_word = true;
    } else {
      // Ending the word here makes "a,b" count as 3: a word, the comma and a second word.
      in_word = false;
      if (!(cls & tu::kSpace)) ++count;
    }
  }
  // Even blank text counts as 1, so no sentence is free when chunks are packed.
  if (count == 0) return 1;
  if (count > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(count);
}

std::string normalize_page_text(std::string_view text) {
  std::string_view t = tu::trim(text);
  std::string out;
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '\r') {
      out.push_back('\n');
      // Skips the line feed of a CR LF pair, so "a\r\nb" gets one line feed while "a\r\rb" gets
      // two.
      if (i + 1 < t.size() && t[i + 1] == '\n') ++i;
    } else {
      out.push_back(c);
    }
  }
  std::string_view again = tu::trim(out);
  // again is a view into out, so a shortened result must be copied before out goes away; when
  // nothing was trimmed, out itself is returned.
  if (again.size() == out.size()) return out;
  return std::string(again);
}

}  // namespace zorvin::chunking
