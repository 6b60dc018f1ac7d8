// Priors of a chunk, dense chunks, grounding and duplicate removal.
#include <gtest/gtest.h>

#include <limits>

#include "grounding.h"

using namespace zorvin::slm;

namespace {

// An empty chunk means that the prior names no chunk, which priors_for_chunk() treats differently
// from one that names another.
PriorRef prior(std::string label, std::optional<std::int64_t> start, std::optional<std::int64_t> end,
               std::string chunk = "", std::string text = "") {
  PriorRef p;
  p.label = std::move(label);
  p.start = start;
  p.end = end;
  p.chunk = std::move(chunk);
  p.text = std::move(text);
  return p;
}

// The default label is the English PERSON, while kPerson holds the Arabic one, so the tests that
// use both also rely on labels being translated before they are compared.
SlmNewEntity proposal(std::string text, std::optional<std::int64_t> start = std::nullopt,
                      std::optional<std::int64_t> end = std::nullopt, std::string label = "PERSON") {
  SlmNewEntity e;
  e.label = std::move(label);
  e.text = std::move(text);
  e.start = start;
  e.end = end;
  return e;
}

const std::vector<std::string> kPerson{"شخص"};

}  // namespace

// There are three stages, and the first that finds something wins: priors naming the chunk, then
// priors naming none, then all of them. The ends differ, so they show which priors were picked and
// in what order.
TEST(SlmGrounding, PriorsOfAChunk) {
  const std::vector<PriorRef> all{prior("x", 0, 1, "c1"), prior("x", 0, 2, "c2"), prior("x", 0, 3, ""),
                                  prior("x", 0, 4, "c2")};
  auto ends = [](const std::vector<const PriorRef*>& v) {
    std::vector<std::int64_t> out;
    // Reading the end without a check is fine only because every prior in this test sets one.
    for (auto* p : v) out.push_back(*p->end);
    return out;
  };
  // The prior without a chunk is not added here, because c2 has priors of its own.
  EXPECT_EQ(ends(priors_for_chunk(all, "c2")), (std::vector<std::int64_t>{2, 4}));
  EXPECT_EQ(ends(priors_for_chunk(all, "c3")), (std::vector<std::int64_t>{3}));
  const std::vector<PriorRef> only_c1{prior("x", 0, 1, "c1"), prior("x", 0, 5, "c1")};
  EXPECT_EQ(ends(priors_for_chunk(only_c1, "c3")), (std::vector<std::int64_t>{1, 5}));
}

// A chunk is dense once priors with target labels cover a quarter of its bytes. The text is 100
// bytes long, so offsets read as percentages: 25 is enough and 24 is not.
TEST(SlmGrounding, DenseChunks) {
  const std::string text(100, 'a');
  EXPECT_TRUE(chunk_is_dense(text, {prior("شخص", 0, 25)}, kPerson));
  EXPECT_FALSE(chunk_is_dense(text, {prior("شخص", 0, 24)}, kPerson));
  // Each span covers only 20 bytes, so both must count, whether the label is Arabic or English.
  // Together they reach from 0 to 30.
  EXPECT_TRUE(chunk_is_dense(text, {prior("شخص", 0, 20), prior("PERSON", 10, 30)}, kPerson));
  EXPECT_FALSE(chunk_is_dense(text, {prior("مدينة", 0, 100)}, kPerson));
  // An empty target list means no filter, not that nothing matches.
  EXPECT_TRUE(chunk_is_dense(text, {prior("مدينة", 0, 100)}, {}));
  // Spans are cut to the text: this one counts as 0 to 25, and 75 to 200 below as 75 to 100. The
  // span from 96 keeps only 4 bytes.
  EXPECT_TRUE(chunk_is_dense(text, {prior("شخص", -5, 25)}, kPerson));
  EXPECT_TRUE(chunk_is_dense(text, {prior("شخص", 75, 200)}, kPerson));
  EXPECT_TRUE(chunk_is_dense(text, {prior("شخص", 75, -1)}, kPerson));  // a negative end stands for the end
  EXPECT_FALSE(chunk_is_dense(text, {prior("شخص", 96, 200)}, kPerson));
  EXPECT_FALSE(chunk_is_dense(text, {prior("شخص", std::nullopt, std::nullopt)}, kPerson));
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  EXPECT_TRUE(chunk_is_dense(text, {prior("شخص", lo, lo)}, kPerson));  // 0 to the end
  // An empty text has no share to work out, so it is answered as not dense.
  EXPECT_FALSE(chunk_is_dense("", {prior("شخص", 0, 1)}, kPerson));
}

// A sole occurrence is used whatever offsets were given. With several, the one nearest to the
// given start is taken if it is close enough. Without a start the choice stays open: strict mode
// drops the proposal, the other mode keeps it without offsets.
TEST(SlmGrounding, GroundsProposalsInTheText) {
  struct Case {
    std::string text;
    SlmNewEntity e;
    bool strict;
    std::optional<std::int64_t> start;  // nullopt: dropped
    bool kept_without_offsets = false;
  };
  // "علي" takes 6 bytes; 40 filler bytes put a second occurrence at 46.
  const std::string twice = "علي" + std::string(40, '.') + "علي";
  // The filler puts "ab" at 10 and 40 here, as 10 + 2 + 28 = 40, and at 10 and 33 in the next
  // string. A start of 25 is thus 15 bytes from both in the first but 8 from the second in the
  // other.
  std::string at10_40 = std::string(10, '.') + "ab" + std::string(28, '.') + "ab";
  std::string at10_33 = std::string(10, '.') + "ab" + std::string(21, '.') + "ab";
  // In "aaa" the start of 1 is found only if the search moves on by one byte after a hit; skipping
  // the whole hit would leave 0 alone. The rows with the 64-bit limits check that the distance to
  // an occurrence is worked out without overflow.
  const Case cases[] = {
      {twice, proposal("علي", 46, 52), true, 46},   // right offsets, kept unchanged
      {"x علي y", proposal("علي", 0, 3), true, 2},  // wrong offsets, one occurrence
      {"x علي y", proposal("علي", 2, 4), true, 2},  // off a character boundary
      {at10_40, proposal("ab", 37), true, 40},
      {at10_40, proposal("ab", 25), true, std::nullopt},     // 15 bytes from both
      {at10_33, proposal("ab", 25), true, 33},               // 8 bytes away
      {at10_40, proposal("ab"), true, std::nullopt},         // no offsets, strict
      {at10_40, proposal("ab"), false, std::nullopt, true},  // kept without offsets
      {"aaa", proposal("aa", 1), true, 1},                   // overlapping occurrences
      {"abc", proposal("zz"), false, std::nullopt},          // not in the text
      {"abc", proposal(""), false, std::nullopt},
      {"ab", proposal("ab", 0, 2, "CITY"), false, std::nullopt},  // label not a target
      {"ab", proposal("ab", std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()), true,
       0},
      {at10_40, proposal("ab", std::numeric_limits<std::int64_t>::min()), true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto out = ground_entities({c.e}, c.text, kPerson, c.strict);
    // This has to come before the test of start, which is empty in these rows too and would read
    // as dropped.
    if (c.kept_without_offsets) {
      ASSERT_EQ(out.size(), 1u);
      EXPECT_FALSE(out[0].start);
      continue;
    }
    if (!c.start) {
      EXPECT_TRUE(out.empty()) << c.e.text << " in " << c.text;
      continue;
    }
    ASSERT_EQ(out.size(), 1u) << c.e.text << " in " << c.text;
    EXPECT_EQ(out[0].start, c.start);
    // The end follows from the start and the text's length in bytes, not from the model: the
    // proposal 2 to 4 comes back as 2 to 8.
    EXPECT_EQ(out[0].end, *c.start + static_cast<std::int64_t>(c.e.text.size()));
  }
}

// The first word takes bytes 0 to 4 and the second starts at 8, after a space, a two-byte letter
// and another space. The start of 6 is 2 away from 8 and 6 away from 0. Counted in characters the
// second word would be at 5.
TEST(SlmGrounding, ArabicOccurrencesAreInBytes) {
  const std::string text = "يد و يد";
  auto out = ground_entities({proposal("يد", 6)}, text, {}, true);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(*out[0].start, 8);
  EXPECT_EQ(*out[0].end, 12);
}

// With offsets on both sides, spans with equal labels are compared by shared length over joint
// length, and reaching the threshold is enough: 10 to 30 against 10 to 20 gives 10/20 = 0.5 and is
// dropped. The text decides against a prior only when offsets are missing.
TEST(SlmGrounding, DropsDuplicates) {
  const std::vector<PriorRef> priors{prior("شخص", 10, 20, "", " علي ")};
  struct Case {
    SlmNewEntity e;
    bool kept;
  };
  const Case cases[] = {
      {proposal("x", 10, 20), false},         // same span and label
      {proposal("x", 15, 25), true},          // 5/15 overlap
      {proposal("x", 10, 30), false},         // exactly 0.5
      {proposal("x", 0, 100), true},          // 10/100
      {proposal("علي", 50, 56), true},        // same text elsewhere: a new finding
      {proposal("علي "), false},              // no offsets, same trimmed text
      {proposal("x", 10, 20, "CITY"), true},  // other label
  };
  for (const auto& c : cases) {
    auto out = drop_duplicates({c.e}, priors, 0.5);
    EXPECT_EQ(out.size(), c.kept ? 1u : 0u) << c.e.text << " " << c.e.start.value_or(-1);
  }
  // Among proposals the first of a text and label wins wherever it stands.
  auto kept =
      drop_duplicates({proposal("أحمد", 0, 8), proposal("أحمد", 30, 38), proposal("أحمد", 30, 38, "CITY")}, {}, 0.5);
  // The second proposal goes although its span does not touch the first, which is unlike the check
  // against priors. The third stands at the same place but has another label.
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(*kept[0].start, 0);
  EXPECT_EQ(kept[1].label, "CITY");
  // A threshold of 0 makes every pair of spans with equal labels a duplicate.
  EXPECT_TRUE(drop_duplicates({proposal("x", 50, 60)}, priors, 0.0).empty());
}

// The full 64-bit range is wider than a signed 64-bit number can hold, so lengths must not be
// subtracted as integers. A reversed span and spans that only touch give 0, since the end is
// exclusive.
TEST(SlmGrounding, OverlapRatioNeverOverflows) {
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  EXPECT_DOUBLE_EQ(overlap_ratio(0, 10, 5, 15), 5.0 / 15.0);
  EXPECT_DOUBLE_EQ(overlap_ratio(lo, hi, lo, hi), 1.0);
  EXPECT_DOUBLE_EQ(overlap_ratio(lo, hi, 0, 1), 1.0 / (static_cast<double>(hi) - static_cast<double>(lo)));
  EXPECT_EQ(overlap_ratio(10, 0, 0, 10), 0.0);
  EXPECT_EQ(overlap_ratio(0, 5, 5, 10), 0.0);
}
