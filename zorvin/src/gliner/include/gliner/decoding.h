// Span decoding: from the model's scores to the final, non-overlapping spans
// of each text with UTF-8 byte offsets.
//
//   DecodeInput in{scores, span_idx, span_mask, text_lengths, pieces, texts, labels, 0.4f};
//   auto per_text = decode_batch(in);   // one list per text, by ascending start
//
// Never fails: malformed or out-of-range entries are skipped. Pure functions,
// safe from any thread. Tested by tests/gliner/decoding_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zorvin::gliner {

// A candidate in word indices of one piece (end inclusive).
struct DecodedSpan {
  std::string label;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  float score = 0;
};

// A result span in its text (UTF-8 byte offsets, end exclusive).
struct PredictedSpan {
  std::string text;
  std::string label;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  float score = 0;
};

// The byte offsets of one piece's words and the text it came from.
struct PieceOffsets {
  std::vector<std::size_t> starts;
  std::vector<std::size_t> ends;
  std::size_t text_index = 0;
};

struct DecodeInput {
  // Scores, row-major pieces x positions x classes.
  std::span<const float> scores;
  std::size_t score_rows = 0, score_positions = 0, score_classes = 0;
  // Span pairs (rows x S x 2) and mask (rows x S), one row per piece.
  std::span<const std::int64_t> span_idx;
  std::span<const std::uint8_t> span_mask;
  std::size_t span_positions = 0;  // S
  std::span<const std::int64_t> text_lengths;
  const std::vector<PieceOffsets>* pieces = nullptr;
  const std::vector<std::string>* texts = nullptr;
  const std::vector<std::string>* labels = nullptr;
  float threshold = 0;
};

[[nodiscard]] std::vector<std::vector<PredictedSpan>> decode_batch(const DecodeInput& in);

// Wider spans first, then higher scores; a span sharing any unit with a kept
// one is dropped whatever its label; the result is ordered by start.
[[nodiscard]] std::vector<DecodedSpan> greedy_filter_decoded(std::vector<DecodedSpan> spans);
[[nodiscard]] std::vector<PredictedSpan> greedy_filter(std::vector<PredictedSpan> spans);

}  // namespace zorvin::gliner
