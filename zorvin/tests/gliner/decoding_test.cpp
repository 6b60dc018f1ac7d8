// Span decoding: candidates over the threshold, the greedy overlap filter,
// word-to-byte conversion and the merge of a text's pieces.
#include "gliner/decoding.h"

#include <cmath>

#include <gtest/gtest.h>

namespace {

using namespace zorvin::gliner;

// One decoding call built from a list of scored pairs per piece.
struct Builder {
  // A candidate span from word `a` to word `e`, both inclusive, with one score per class. A false
  // mask marks the pair as padding.
  struct Pair {
    std::int64_t a, e;
    bool mask;
    std::vector<float> scores;
  };
  std::vector<std::string> texts, labels;
  // `pieces`, `pairs` and `lengths` run in step, with one entry per piece, and piece() is what
  // keeps them so.
  std::vector<PieceOffsets> pieces;
  std::vector<std::vector<Pair>> pairs;
  std::vector<std::int64_t> lengths;
  // Flat buffers that run() rebuilds from `pairs` on each call.
  std::vector<float> scores;
  std::vector<std::int64_t> idx;
  std::vector<std::uint8_t> mask;

  // Words of `text` split at single blanks.
  void piece(std::size_t text, std::int64_t length, std::vector<Pair> p) {
    // `texts` must be filled before this call. `length` comes from the caller and may be less than
    // the number of words found, as for a piece that covers part of a text.
    PieceOffsets off;
    off.text_index = text;
    const std::string& t = texts[text];
    std::size_t s = 0;
    while (s < t.size()) {
      std::size_t e = t.find(' ', s);
      if (e == std::string::npos) e = t.size();
      off.starts.push_back(s);
      off.ends.push_back(e);
      // Steps over the blank. After the last word `s` becomes size + 1, which ends the loop.
      s = e + 1;
    }
    pieces.push_back(off);
    pairs.push_back(std::move(p));
    lengths.push_back(length);
  }

  std::vector<std::vector<PredictedSpan>> run(float threshold, std::size_t classes) {
    // Pieces share one array, so the longest list of pairs sets the row size. Shorter rows keep
    // zero scores and a zero mask as padding.
    std::size_t S = 0;
    for (auto& p : pairs) S = std::max(S, p.size());
    scores.assign(pieces.size() * S * classes, 0.f);
    idx.assign(pieces.size() * S * 2, 0);
    mask.assign(pieces.size() * S, 0);
    for (std::size_t b = 0; b < pairs.size(); ++b)
      for (std::size_t k = 0; k < pairs[b].size(); ++k) {
        // Row-major layout: with S = 3, pair 2 of piece 1 is position 5, and its two word indexes
        // go to slots 10 and 11.
        idx[(b * S + k) * 2] = pairs[b][k].a;
        idx[(b * S + k) * 2 + 1] = pairs[b][k].e;
        mask[b * S + k] = pairs[b][k].mask;
        // Scores left out of a pair stay 0, and scores beyond `classes` are ignored, so they
        // cannot spill into the next pair.
        for (std::size_t c = 0; c < pairs[b][k].scores.size() && c < classes; ++c)
          scores[(b * S + k) * classes + c] = pairs[b][k].scores[c];
      }
    DecodeInput in;
    in.scores = scores;
    in.score_rows = pieces.size();
    in.score_positions = S;
    in.score_classes = classes;
    in.span_idx = idx;
    in.span_mask = mask;
    in.span_positions = S;
    in.text_lengths = lengths;
    in.pieces = &pieces;
    in.texts = &texts;
    in.labels = &labels;
    in.threshold = threshold;
    return decode_batch(in);
  }
};

std::vector<std::string> texts_of(const std::vector<PredictedSpan>& spans) {
  std::vector<std::string> out;
  for (const auto& s : spans) out.push_back(s.label + ":" + s.text);
  return out;
}

TEST(Decoding, ThresholdIsStrictAndExtraClassesIgnored) {
  Builder b;
  b.texts = {"alpha beta gamma"};
  b.labels = {"A"};
  // Three ways to fail and one to pass: a score equal to the threshold, 0.99 in a class that has
  // no label, and 0.9 behind a false mask are all dropped. The next float above 0.4f gets through.
  b.piece(0, 3, {{0, 0, true, {0.4f, 0.99f}}, {1, 1, true, {std::nextafter(0.4f, 1.f)}}, {2, 2, false, {0.9f}}});
  auto out = b.run(0.4f, 2);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(texts_of(out[0]), std::vector<std::string>{"A:beta"});
}

TEST(Decoding, OverlapFilterPrefersWidthThenScoreThenOrder) {
  struct Case {
    const char* name;
    std::vector<Builder::Pair> pairs;
    std::vector<std::string> want;
  };
  // Rules apply in this order: more words, then higher score, then earlier generation. Word ends
  // are inclusive, so 0-2 and 2-4 collide on word 2.
  const std::vector<Case> cases = {
      {"higher score wins across labels", {{0, 0, true, {0.7f, 0.9f}}}, {"CITY:w0"}},
      {"equal scores: first class wins", {{0, 0, true, {0.8f, 0.8f}}}, {"PERSON:w0"}},
      {"wider span beats a stronger inner one",
       {{0, 2, true, {0.5f, 0}}, {1, 1, true, {0.95f, 0}}},
       {"PERSON:w0 w1 w2"}},
      {"sharing one word conflicts", {{0, 2, true, {0.6f, 0}}, {2, 4, true, {0.9f, 0}}}, {"PERSON:w2 w3 w4"}},
      {"disjoint spans both kept, by start",
       {{3, 4, true, {0.6f, 0}}, {0, 2, true, {0.5f, 0}}},
       {"PERSON:w0 w1 w2", "PERSON:w3 w4"}},
      {"equal width and score: generated first wins",
       {{0, 1, true, {0.7f, 0}}, {1, 2, true, {0.7f, 0}}},
       {"PERSON:w0 w1"}},
      {"negative start and end past the length skipped", {{-1, 0, true, {0.9f, 0}}, {4, 5, true, {0.9f, 0}}}, {}},
  };
  for (const auto& c : cases) {
    Builder b;
    b.texts = {"w0 w1 w2 w3 w4"};
    b.labels = {"PERSON", "CITY"};
    // The length of 5 allows word indexes 0 to 4, which puts the pair 4-5 just outside.
    b.piece(0, 5, c.pairs);
    EXPECT_EQ(texts_of(b.run(0.4f, 2)[0]), c.want) << c.name;
  }
}

TEST(Decoding, BytesPiecesAndMerge) {
  Builder b;
  // Arabic words take two bytes a letter; the second text is cut into two pieces.
  b.texts = {"محمد في جدة", "alpha beta gamma delta", "   "};
  b.labels = {"X"};
  b.piece(0, 3, {{2, 2, true, {0.9f}}});
  b.piece(1, 2, {{1, 1, true, {0.8f}}});
  // Second piece of text 1: its own word offsets are those of "gamma delta".
  b.piece(1, 2, {{0, 0, true, {0.7f}}});
  // piece() measured from the start of the text, where word 0 is "alpha". This piece starts at
  // "gamma", bytes 11 to 16, so its offsets are replaced by hand.
  b.pieces.back().starts = {11, 17};
  b.pieces.back().ends = {16, 22};
  auto out = b.run(0.4f, 1);
  // Results come per text and not per piece, so the third text has an entry although no piece
  // refers to it.
  ASSERT_EQ(out.size(), 3u);
  ASSERT_EQ(out[0].size(), 1u);
  EXPECT_EQ(out[0][0].text, "جدة");
  // Offsets are in bytes: 8 for the first word, a blank, 4 for the second and a blank make 14, and
  // three two-byte letters end at 20.
  EXPECT_EQ(out[0][0].start, 14u);
  EXPECT_EQ(out[0][0].end, 20u);
  EXPECT_EQ(texts_of(out[1]), (std::vector<std::string>{"X:beta", "X:gamma"}));
  EXPECT_TRUE(out[2].empty());
}

TEST(Decoding, DropsRangesThatSplitCharactersOrLeaveTheText) {
  Builder b;
  b.texts = {"جدة xy"};
  b.labels = {"X"};
  b.piece(0, 2, {{0, 0, true, {0.9f}}, {1, 1, true, {0.9f}}});
  // The letters occupy bytes 0-2, 2-4 and 4-6, so cutting at 3 would produce invalid UTF-8. The
  // span is dropped, not adjusted.
  b.pieces[0].ends[0] = 3;   // inside the second letter
  b.pieces[0].ends[1] = 99;  // beyond the text
  EXPECT_TRUE(b.run(0.4f, 1)[0].empty());
}

TEST(Decoding, MergeFilterTreatsTouchingByteRangesAsConflicting) {
  // The ranges 0-6 and 6-9 have no byte in common, yet the filter compares ends inclusively and
  // treats them as overlapping. A gap of one byte, as in 7-9 below, is enough to keep both.
  std::vector<PredictedSpan> touching{{"abcdef", "A", 0, 6, 0.9f}, {"ghi", "B", 6, 9, 0.99f}};
  auto kept = greedy_filter(touching);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].label, "A");  // the wider one
  std::vector<PredictedSpan> apart{{"abcdef", "A", 0, 6, 0.9f}, {"hi", "B", 7, 9, 0.99f}};
  EXPECT_EQ(greedy_filter(apart).size(), 2u);
}

}  // namespace
