// The text the rules see over a run of chunks: the chunks joined by one
// space, as the chunker joins sentences (it makes a line end such a space),
// with the characters that change nothing a reader sees left out
// (orvek::search's one list: soft hyphen, zero-width space and joiners,
// combining grapheme joiner, Mongolian vowel separator, bidi marks and
// isolates, word joiner and invisible operators, byte-order mark, tatweel),
// a line end that falls inside what would be one value read as the value
// reads on one line (after a hyphen it is left out, "055-123-⏎4567"; between
// digit groups it is one space, "1016⏎7519"), and the neighbouring chunks'
// text on either side as context. A position in the
// view maps back to a chunk and a byte of its text, so that an entity covers
// the original span, left-out characters inside it included.
//
//   // chunks "Call 05" + U+00AD + "5 123 4567" and "C.R", "No 1010123456"
//   const RunView view = build_run_view(chunks, 1, 2, kContextChars);
//   // view.text() == "Call 055 123 4567 C.R No 1010123456" (all three, the
//   //                first as context); own() == the range of chunk 1 and
//   //                the space after it
//   const Place p = view.start_place(view.own_begin());   // {1, 0}
//
// Read-only once built, and safe to read from several threads.
// Tested by tests/regex/view_test.cpp.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "regex/models.h"

namespace orvek::regex {

// Characters of context the rules see on each side of a run of chunks.
inline constexpr std::size_t kContextChars = 200;

// True when `text` holds none of the characters matching looks past
// (orvek::search::is_invisible; a quick look, most texts).
[[nodiscard]] bool free_of_invisible(std::string_view text);

// A chunk and a byte offset into its text.
struct Place {
  std::size_t chunk = 0;
  std::size_t byte = 0;
};

class RunView {
 public:
  // The text rules are matched against.
  [[nodiscard]] const std::string& text() const { return text_; }
  // The range of the run's own chunks, the space after the last one
  // included: a span starting there belongs to the run.
  [[nodiscard]] std::size_t own_begin() const { return own_begin_; }
  [[nodiscard]] std::size_t own_end() const { return own_end_; }
  // View range of chunk `chunk`'s text (an own chunk).
  [[nodiscard]] std::size_t chunk_begin(std::size_t chunk) const;
  [[nodiscard]] std::size_t chunk_end(std::size_t chunk) const;

  // Where the character at view position `p` lies; at the space after a
  // chunk (or the view's end), that chunk's end.
  [[nodiscard]] Place start_place(std::size_t p) const;
  // Where a span ending at view position `p` ends: just after the character
  // before `p` (left-out characters right after it are not taken).
  [[nodiscard]] Place end_place(std::size_t p) const;
  // The chunk whose text (or the space after it) holds view position `p`.
  [[nodiscard]] std::size_t chunk_at(std::size_t p) const { return piece_at(p).chunk; }

 private:
  friend RunView build_run_view(std::span<const ChunkInput> chunks, std::size_t first, std::size_t last,
                                std::size_t context_chars);

  // A chunk's text, or the part of it the context takes; a space follows
  // every piece but the last.
  struct Piece {
    std::size_t chunk;
    std::size_t begin, end;  // view bytes
    std::size_t orig_begin;  // byte of the chunk's text at `begin`
    std::size_t removals;    // index of the piece's first entry of removals_
  };
  // Bytes left out before view position `at`, counted from the piece's start.
  struct Removal {
    std::size_t at;
    std::size_t total;  // bytes left out in the piece up to and including this entry
  };

  [[nodiscard]] const Piece& piece_at(std::size_t p) const;
  [[nodiscard]] std::size_t removed(const Piece& piece, std::size_t p, bool inclusive) const;
  void append_piece(std::string_view chunk_text, std::size_t chunk, std::size_t from, std::size_t to, bool separated);

  std::string text_;
  std::vector<Piece> pieces_;
  std::vector<Removal> removals_;
  std::size_t own_begin_ = 0;
  std::size_t own_end_ = 0;
  std::size_t first_piece_ = 0;  // the piece of chunk `first`
  std::size_t first_chunk_ = 0;
};

// Whether a hyphen that ends `before` (after a letter or digit) joins it to
// `after` (starting with a letter or digit), as a line end inside a value
// ("055-123-" and "4567") does.
[[nodiscard]] bool hyphen_joins(std::string_view before, std::string_view after);

// The view of chunks [first, last) of `chunks`, with up to `context_chars`
// characters (and one more, so that no search of the context starts at the
// view's first character) of the chunks before and after.
[[nodiscard]] RunView build_run_view(std::span<const ChunkInput> chunks, std::size_t first, std::size_t last,
                                     std::size_t context_chars);

// Position `n` characters before (back) or after (forward) view position
// `p`, stopping at the text's ends. The view holds no left-out characters,
// so every character counts.
[[nodiscard]] std::size_t chars_back(std::string_view text, std::size_t p, std::size_t n);
[[nodiscard]] std::size_t chars_forward(std::string_view text, std::size_t p, std::size_t n);
// The same for text known to be well-formed UTF-8 (a character is a byte
// that is not a continuation byte and those after it): no decoding, so the
// context around each of many short chunks costs little.
[[nodiscard]] std::size_t chars_back_well_formed(std::string_view text, std::size_t p, std::size_t n);
[[nodiscard]] std::size_t chars_forward_well_formed(std::string_view text, std::size_t p, std::size_t n);

}  // namespace orvek::regex
