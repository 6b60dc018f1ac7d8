// Span decoding and the overlap filter; see decoding.h. Tested by tests/gliner/decoding_test.cpp.
#include "gliner/decoding.h"

#include <algorithm>
#include <string_view>

#include <orvek/text/text.h>

namespace zorvin::gliner {

namespace {

// Keeps a set of spans without overlaps: widest first, higher score among equal widths, each
// accepted unless it meets one already kept. A span 0..3 scoring 0.6 thus beats 0..1 scoring 0.9.
// Stable sorting leaves full ties in input order.
template <class Span>
std::vector<Span> greedy(std::vector<Span> spans) {
  // The end counts as inclusive, so 2..4 has width 3. A reversed span is treated as width 1, which
  // avoids wrapping the unsigned subtraction.
  auto width = [](const Span& s) { return (s.end < s.start ? 0 : s.end - s.start) + 1; };
  std::stable_sort(spans.begin(), spans.end(), [&](const Span& a, const Span& b) {
    auto wa = width(a), wb = width(b);
    if (wa != wb) return wa > wb;
    return a.score > b.score;
  });
  std::vector<std::pair<std::uint64_t, std::uint64_t>> accepted;
  std::vector<Span> kept;
  for (auto& s : spans) {
    bool conflict = std::any_of(accepted.begin(), accepted.end(), [&](const auto& r) {
      return (s.start == r.first && s.end == r.second) || (s.start <= r.second && r.first <= s.end);
    });
    if (conflict) continue;
    accepted.emplace_back(s.start, s.end);
    kept.push_back(std::move(s));
  }
  // Acceptance ran by width, so the survivors are put back into order of position.
  std::stable_sort(kept.begin(), kept.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  return kept;
}

}  // namespace

std::vector<DecodedSpan> greedy_filter_decoded(std::vector<DecodedSpan> spans) { return greedy(std::move(spans)); }
std::vector<PredictedSpan> greedy_filter(std::vector<PredictedSpan> spans) { return greedy(std::move(spans)); }

// Turns raw scores into text spans. Several pieces may belong to one text; each is filtered by
// itself in word positions, mapped to byte offsets and appended to that text's list. The result
// has one entry per text, empty where nothing was found.
std::vector<std::vector<PredictedSpan>> decode_batch(const DecodeInput& in) {
  const auto& texts = *in.texts;
  const auto& labels = *in.labels;
  const auto& pieces = *in.pieces;
  std::vector<std::vector<PredictedSpan>> out(texts.size());
  std::vector<bool> had_piece(texts.size(), false);
  const std::size_t S = in.span_positions;
  // Rows the score data can actually hold; pieces beyond them decode to nothing.
  std::size_t rows = in.score_rows;
  // All or nothing: 2 rows of 6 positions and 3 classes need 36 scores, and with 35 no row is
  // read.
  if (in.score_positions == 0 || in.score_classes == 0 ||
      rows * in.score_positions * in.score_classes > in.scores.size())
    rows = 0;

  for (std::size_t b = 0; b < pieces.size(); ++b) {
    const PieceOffsets& piece = pieces[b];
    if (piece.text_index >= texts.size()) continue;
    had_piece[piece.text_index] = true;
    // Checks each array for this piece's whole slice before any indexing below.
    if (b >= rows || (b + 1) * S * 2 > in.span_idx.size() || (b + 1) * S > in.span_mask.size() ||
        b >= in.text_lengths.size())
      continue;
    const std::size_t n = std::min(in.score_positions, S);
    const std::int64_t text_len = in.text_lengths[b];
    std::vector<DecodedSpan> candidates;
    for (std::size_t k = 0; k < n; ++k) {
      if (!in.span_mask[b * S + k]) continue;
      std::int64_t a = in.span_idx[(b * S + k) * 2];
      std::int64_t e = in.span_idx[(b * S + k) * 2 + 1];
      if (a < 0 || e >= text_len) continue;
      if (labels.empty()) continue;
      // Scores lie flat by piece, position and class: piece 1, position 2 with 4 positions and 3
      // classes starts at (4 + 2) * 3 = 18.
      const float* row = in.scores.data() + (b * in.score_positions + k) * in.score_classes;
      // Class c belongs to labels[c], so score columns beyond the label list are ignored.
      for (std::size_t c = 0; c < in.score_classes && c < labels.size(); ++c) {
        float p = row[c];
        if (!(p > in.threshold)) continue;  // NaN never passes
        candidates.push_back(DecodedSpan{labels[c], static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(e), p});
      }
    }
    const std::string& text = texts[piece.text_index];
    for (auto& s : greedy_filter_decoded(std::move(candidates))) {
      // Word positions are checked against the piece's own tables before they are used to look up
      // bytes.
      if (s.start >= piece.starts.size() || s.end >= piece.ends.size()) continue;
      std::size_t from = piece.starts[s.start], to = piece.ends[s.end];
      // substr must not cut a UTF-8 character in half, so a span with such an edge is dropped.
      if (to < from || to > text.size() || !orvek::text::is_char_boundary(text, from) ||
          !orvek::text::is_char_boundary(text, to))
        continue;
      out[piece.text_index].push_back(
          PredictedSpan{text.substr(from, to - from), std::move(s.label), from, to, s.score});
    }
  }
  // Pieces of the same text can report overlapping spans, which the filter per piece cannot see;
  // this second pass settles them.
  for (std::size_t t = 0; t < texts.size(); ++t)
    if (had_piece[t] && out[t].size() > 1) out[t] = greedy_filter(std::move(out[t]));
  return out;
}

}  // namespace zorvin::gliner
