// The rules' view of a run of chunks. Tested by tests/regex/view_test.cpp.
#include "view.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include <orvek/search/invisible.h>
#include <orvek/text/text.h>

namespace orvek::regex {

namespace {

using orvek::search::is_invisible;

// The first position from `i` on where one of the characters of
// orvek::search's list may begin:
// a byte C2, E2 or EF, the pairs CD 8F, D8 9C and D9 80, or E1 A0 8E
// (Arabic text is full of D8 and D9 bytes, and CD and E1 lead diacritics
// and whole scripts, so those count only with the bytes after them).
// Sixteen bytes at a time; a position it gives is only a candidate.
std::size_t next_candidate(std::string_view text, std::size_t i) {
  const char* p = text.data();
  const std::size_t n = text.size();
  const __m128i c2 = _mm_set1_epi8(static_cast<char>(0xC2));
  const __m128i e2 = _mm_set1_epi8(static_cast<char>(0xE2));
  const __m128i ef = _mm_set1_epi8(static_cast<char>(0xEF));
  const __m128i d8 = _mm_set1_epi8(static_cast<char>(0xD8));
  const __m128i d9 = _mm_set1_epi8(static_cast<char>(0xD9));
  const __m128i x9c = _mm_set1_epi8(static_cast<char>(0x9C));
  const __m128i x80 = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i cd = _mm_set1_epi8(static_cast<char>(0xCD));
  const __m128i x8f = _mm_set1_epi8(static_cast<char>(0x8F));
  const __m128i e1 = _mm_set1_epi8(static_cast<char>(0xE1));
  const __m128i xa0 = _mm_set1_epi8(static_cast<char>(0xA0));
  const __m128i x8e = _mm_set1_epi8(static_cast<char>(0x8E));
  for (; i + 18 <= n; i += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
    const __m128i third = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 2));
    __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, c2), _mm_cmpeq_epi8(b, e2)), _mm_cmpeq_epi8(b, ef));
    m = _mm_or_si128(m, _mm_and_si128(_mm_cmpeq_epi8(b, d8), _mm_cmpeq_epi8(next, x9c)));
    m = _mm_or_si128(m, _mm_and_si128(_mm_cmpeq_epi8(b, d9), _mm_cmpeq_epi8(next, x80)));
    m = _mm_or_si128(m, _mm_and_si128(_mm_cmpeq_epi8(b, cd), _mm_cmpeq_epi8(next, x8f)));
    m = _mm_or_si128(
        m, _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(b, e1), _mm_cmpeq_epi8(next, xa0)), _mm_cmpeq_epi8(third, x8e)));
    if (const int bits = _mm_movemask_epi8(m); bits != 0) return i + static_cast<std::size_t>(__builtin_ctz(bits));
  }
  for (; i < n; ++i) {
    const auto b = static_cast<unsigned char>(p[i]);
    if (b == 0xC2 || b == 0xE2 || b == 0xEF || b == 0xCD || b == 0xD8 || b == 0xD9 || b == 0xE1) return i;
  }
  return std::string_view::npos;
}

// The first left-out character at or after `i`, with its length, or npos.
std::size_t next_invisible(std::string_view text, std::size_t i, std::size_t& length) {
  for (i = next_candidate(text, i); i != std::string_view::npos; i = next_candidate(text, i + 1)) {
    if (const std::size_t n = orvek::search::invisible_at(text, i)) {
      length = n;
      return i;
    }
  }
  return std::string_view::npos;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U; }

// Start of the character that ends at `p` (a malformed byte counts as one).
std::size_t char_before(std::string_view t, std::size_t p) {
  std::size_t q = p - 1;
  for (int k = 0; k < 3 && q > 0 && is_continuation(t[q]); ++k) --q;
  if (orvek::text::decode(t, q).length != p - q) return p - 1;
  return q;
}

// The byte of `text` from which its last `n` shown characters begin, and
// how many it holds when fewer (then 0).
std::size_t tail_of(std::string_view text, std::size_t n, std::size_t& counted) {
  std::size_t p = text.size();
  counted = 0;
  while (p > 0 && counted < n) {
    const std::size_t q = char_before(text, p);
    const orvek::text::Decoded d = orvek::text::decode(text, q);
    if (!(d.valid && is_invisible(d.code_point))) ++counted;
    p = q;
  }
  return p;
}

// The byte of `text` where its first `n` shown characters end.
std::size_t head_of(std::string_view text, std::size_t n, std::size_t& counted) {
  std::size_t p = 0;
  counted = 0;
  while (p < text.size() && counted < n) {
    const orvek::text::Decoded d = orvek::text::decode(text, p);
    if (!(d.valid && is_invisible(d.code_point))) ++counted;
    p += d.length;
  }
  return p;
}

// A character a value is written in on either side of a line end: an ASCII
// letter or digit, or an Arabic-Indic or Persian digit.
bool value_char(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') ||
         (c >= 0x0660 && c <= 0x0669) || (c >= 0x06F0 && c <= 0x06F9);
}

bool decimal_digit(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= 0x0660 && c <= 0x0669) || (c >= 0x06F0 && c <= 0x06F9);
}

bool blank_byte(char b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r'; }

// The character that ends at byte `p` of `t` (none at the start).
char32_t char_ending_at(std::string_view t, std::size_t p) {
  if (p == 0) return 0;
  const orvek::text::Decoded d = orvek::text::decode(t, char_before(t, p));
  return d.valid ? d.code_point : 0;
}

char32_t char_at(std::string_view t, std::size_t p) {
  if (p >= t.size()) return 0;
  const orvek::text::Decoded d = orvek::text::decode(t, p);
  return d.valid ? d.code_point : 0;
}

}  // namespace

bool hyphen_joins(std::string_view before, std::string_view after) {
  return before.size() >= 2 && before.back() == '-' && value_char(char_ending_at(before, before.size() - 1)) &&
         value_char(char_at(after, 0));
}

namespace {

// The places in a text where a line end (or the blank a chunker put for it)
// falls inside what would be one value: a run of blanks after a hyphen that
// follows a letter or digit and before a letter or digit ("055-123-⏎4567",
// "a.b@x-⏎y.com"), left out; or a run of blanks holding a line end between
// two digits ("1016⏎7519"), read as one space. Each text is read once: the
// next hyphen and line end are kept between calls.
class Folds {
 public:
  explicit Folds(std::string_view t) : t_(t), hyphen_(t.find('-')), line_(t.find('\n')) {}

  // The next such place from `i` on; `length` gets the run's bytes, `space`
  // whether it stands as one space.
  std::size_t next(std::size_t i, std::size_t& length, bool& space) {
    for (;;) {
      if (hyphen_ < i) hyphen_ = t_.find('-', i);
      if (line_ < i) line_ = t_.find('\n', i);
      const std::size_t at = std::min(hyphen_, line_);
      if (at == std::string_view::npos) return at;
      if (at == hyphen_) {
        std::size_t end = hyphen_ + 1;
        while (end < t_.size() && blank_byte(t_[end])) ++end;
        i = hyphen_ + 1;
        if (end > i && end < t_.size() && hyphen_joins(t_.substr(0, i), t_.substr(end))) {
          length = end - i;
          space = false;
          return i;
        }
        continue;
      }
      std::size_t from = line_;
      while (from > i && blank_byte(t_[from - 1])) --from;
      std::size_t end = line_ + 1;
      while (end < t_.size() && blank_byte(t_[end])) ++end;
      i = end;
      if (from > 0 && end < t_.size() && decimal_digit(char_ending_at(t_, from)) && decimal_digit(char_at(t_, end))) {
        length = end - from;
        space = true;
        return from;
      }
    }
  }

 private:
  std::string_view t_;
  std::size_t hyphen_, line_;
};

}  // namespace

bool free_of_invisible(std::string_view text) {
  std::size_t length = 0;
  return next_invisible(text, 0, length) == std::string_view::npos;
}

std::size_t chars_back(std::string_view text, std::size_t p, std::size_t n) {
  for (std::size_t k = 0; k < n && p > 0; ++k) p = char_before(text, p);
  return p;
}

std::size_t chars_forward(std::string_view text, std::size_t p, std::size_t n) {
  for (std::size_t k = 0; k < n && p < text.size(); ++k) p += orvek::text::decode(text, p).length;
  return p;
}

std::size_t chars_back_well_formed(std::string_view text, std::size_t p, std::size_t n) {
  for (std::size_t k = 0; k < n && p > 0; ++k) {
    do {
      --p;
    } while (p > 0 && is_continuation(text[p]));
  }
  return p;
}

std::size_t chars_forward_well_formed(std::string_view text, std::size_t p, std::size_t n) {
  for (std::size_t k = 0; k < n && p < text.size(); ++k) {
    do {
      ++p;
    } while (p < text.size() && is_continuation(text[p]));
  }
  return p;
}

void RunView::append_piece(std::string_view chunk_text, std::size_t chunk, std::size_t from, std::size_t to,
                           bool separated) {
  if (!pieces_.empty() && separated) text_.push_back(' ');
  Piece piece{chunk, text_.size(), 0, from, removals_.size()};
  const std::string_view part = chunk_text.substr(from, to - from);
  std::size_t copied = 0;
  std::size_t total = 0;
  const auto leave_out = [&](std::size_t at, std::size_t length) {
    text_.append(part.substr(copied, at - copied));
    total += length;
    if (removals_.size() > piece.removals && removals_.back().at == text_.size()) {
      removals_.back().total = total;
    } else {
      removals_.push_back({text_.size(), total});
    }
    copied = at + length;
  };
  std::size_t inv_length = 0;
  std::size_t fold_length = 0;
  bool space = false;
  std::size_t inv = next_invisible(part, 0, inv_length);
  Folds folds(part);
  std::size_t fold = folds.next(0, fold_length, space);
  while (inv != std::string_view::npos || fold != std::string_view::npos) {
    if (inv < fold) {
      leave_out(inv, inv_length);
      inv = next_invisible(part, inv + inv_length, inv_length);
      continue;
    }
    const std::size_t end = fold + fold_length;
    if (space) {
      // One space stands for the run: its first byte, as a space.
      text_.append(part.substr(copied, fold - copied));
      text_.push_back(' ');
      copied = fold + 1;
      if (fold_length > 1) leave_out(fold + 1, fold_length - 1);
    } else {
      leave_out(fold, fold_length);
    }
    while (inv != std::string_view::npos && inv < end) inv = next_invisible(part, inv + inv_length, inv_length);
    fold = folds.next(end, fold_length, space);
  }
  text_.append(part.substr(copied));
  piece.end = text_.size();
  pieces_.push_back(piece);
}

RunView build_run_view(std::span<const ChunkInput> chunks, std::size_t first, std::size_t last,
                       std::size_t context_chars) {
  RunView view;
  std::size_t bytes = 0;
  for (std::size_t i = first; i < last; ++i) bytes += chunks[i].text.size() + 1;
  view.text_.reserve(bytes + 16 * context_chars);
  // The context before: whole chunks, then the tail of the one reaching
  // past what is needed.
  const std::size_t need = first > 0 || last < chunks.size() ? context_chars + 1 : 0;
  std::size_t lead = first;
  std::size_t lead_from = 0;
  for (std::size_t left = need; lead > 0 && left > 0;) {
    --lead;
    std::size_t counted = 0;
    lead_from = tail_of(chunks[lead].text, left, counted);
    left = counted + 1 >= left ? 0 : left - counted - 1;  // the space between counts too
  }
  // A hyphen that ends a chunk before a letter or digit that starts the
  // next joins them as a line end inside a value does: no space between.
  const auto separated = [&](std::size_t i) { return i == 0 || !hyphen_joins(chunks[i - 1].text, chunks[i].text); };
  for (std::size_t i = lead; i < first; ++i) {
    view.append_piece(chunks[i].text, i, i == lead ? lead_from : 0, chunks[i].text.size(), separated(i));
  }
  view.first_piece_ = view.pieces_.size();
  view.first_chunk_ = first;
  for (std::size_t i = first; i < last; ++i)
    view.append_piece(chunks[i].text, i, 0, chunks[i].text.size(), separated(i));
  view.own_begin_ = first < last ? view.pieces_[view.first_piece_].begin : view.text_.size();
  view.own_end_ = view.text_.size() + (last < chunks.size() && separated(last) ? 1 : 0);
  // The context after.
  for (std::size_t i = last, left = need; i < chunks.size() && left > 0; ++i) {
    std::size_t counted = 0;
    const std::size_t to = head_of(chunks[i].text, left, counted);
    view.append_piece(chunks[i].text, i, 0, to, separated(i));
    left = counted + 1 >= left ? 0 : left - counted - 1;
  }
  return view;
}

std::size_t RunView::chunk_begin(std::size_t chunk) const { return pieces_[first_piece_ + chunk - first_chunk_].begin; }

std::size_t RunView::chunk_end(std::size_t chunk) const { return pieces_[first_piece_ + chunk - first_chunk_].end; }

const RunView::Piece& RunView::piece_at(std::size_t p) const {
  // The last piece whose text begins at or before p (a piece's space
  // belongs to it).
  auto it = std::upper_bound(pieces_.begin(), pieces_.end(), p,
                             [](std::size_t at, const Piece& piece) { return at < piece.begin; });
  return it == pieces_.begin() ? pieces_.front() : *std::prev(it);
}

std::size_t RunView::removed(const Piece& piece, std::size_t p, bool inclusive) const {
  const std::size_t next = static_cast<std::size_t>(&piece - pieces_.data()) + 1;
  const auto from = removals_.begin() + static_cast<std::ptrdiff_t>(piece.removals);
  const auto to =
      next < pieces_.size() ? removals_.begin() + static_cast<std::ptrdiff_t>(pieces_[next].removals) : removals_.end();
  const auto past = inclusive
                        ? std::upper_bound(from, to, p, [](std::size_t at, const Removal& r) { return at < r.at; })
                        : std::lower_bound(from, to, p, [](const Removal& r, std::size_t at) { return r.at < at; });
  return past == from ? 0 : std::prev(past)->total;
}

Place RunView::start_place(std::size_t p) const {
  const Piece& piece = piece_at(p);
  const std::size_t at = std::min(p, piece.end);
  return {piece.chunk, piece.orig_begin + (at - piece.begin) + removed(piece, at, true)};
}

Place RunView::end_place(std::size_t p) const {
  const Piece& piece = piece_at(p);
  const std::size_t at = std::min(p, piece.end);
  return {piece.chunk, piece.orig_begin + (at - piece.begin) + removed(piece, at, false)};
}

}  // namespace orvek::regex
