// The many-needle matcher against a search of each needle alone: random
// needle sets over small alphabets, texts side by side, long texts walked in
// pieces, skipping to start bytes, and needles that overlap themselves.
#include "orvek/search/needle_matcher.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using orvek::search::NeedleMatcher;

namespace {

// What a search of each needle alone finds, for comparison with the matcher.
std::vector<std::pair<std::uint32_t, std::size_t>> naive_find(const std::vector<std::string_view>& needles,
                                                              std::string_view text) {
  std::vector<std::pair<std::uint32_t, std::size_t>> out;
  for (std::uint32_t k = 0; k < needles.size(); ++k) {
    for (std::size_t at = text.find(needles[k]); at != std::string_view::npos;
         at = text.find(needles[k], at + needles[k].size()))
      out.emplace_back(k, at);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Searches `text` with `matcher` and checks the matches against a search of
// each needle alone, and that they come in order of their end. The matches.
std::vector<std::pair<std::uint32_t, std::size_t>> expect_own_searches(NeedleMatcher& matcher,
                                                                       const std::vector<std::string>& store,
                                                                       std::string_view text) {
  std::vector<NeedleMatcher::Match> got;
  matcher.find(text, got);
  std::vector<std::pair<std::uint32_t, std::size_t>> flat;
  for (std::size_t i = 0; i < got.size(); ++i) {
    flat.emplace_back(got[i].needle, got[i].start);
    if (i > 0) {
      EXPECT_LE(got[i - 1].start + store[got[i - 1].needle].size(), got[i].start + store[got[i].needle].size())
          << "matches come in order of their end";
    }
  }
  std::sort(flat.begin(), flat.end());
  EXPECT_EQ(flat, naive_find(std::vector<std::string_view>(store.begin(), store.end()), text));
  return flat;
}

}  // namespace

TEST(NeedleMatcher, MatchesEachNeedleLikeItsOwnSearch) {
  // Few letters give shared prefixes, repeats and equal needles; many
  // letters and needles give nodes with a table of their own.
  struct Shape {
    std::string_view letters;
    int max_needles;
    int max_length;
  };
  for (const Shape shape : {Shape{"ab\xD8", 8, 4}, Shape{"abcdefghijklmnopqrs\xD8", 80, 3}}) {
    std::mt19937 rng(3);
    for (int round = 0; round < 200; ++round) {
      std::vector<std::string> store;
      int count = 1 + static_cast<int>(rng() % static_cast<unsigned>(shape.max_needles));
      for (int i = 0; i < count; ++i) {
        std::string s;
        int len = 1 + static_cast<int>(rng() % static_cast<unsigned>(shape.max_length));
        for (int j = 0; j < len; ++j) s.push_back(shape.letters[rng() % shape.letters.size()]);
        store.push_back(s);
      }
      std::vector<std::string_view> needles(store.begin(), store.end());
      std::string text;
      for (int j = 0; j < 60; ++j) text.push_back(shape.letters[rng() % shape.letters.size()]);
      NeedleMatcher matcher(needles);
      for (int pass = 0; pass < 2; ++pass) {  // state from one search must not leak into the next
        std::vector<NeedleMatcher::Match> got;
        matcher.find(text, got);
        std::vector<std::pair<std::uint32_t, std::size_t>> flat;
        for (const auto& m : got) flat.emplace_back(m.needle, m.start);
        std::sort(flat.begin(), flat.end());
        ASSERT_EQ(flat, naive_find(needles, text)) << text;
      }
    }
  }
}

TEST(NeedleMatcher, TwoTextsSideBySideMatchLikeTwoSearches) {
  // Texts of unequal lengths (one empty, one long enough to be cut into
  // pieces), each searched twice so one search's state cannot leak into the
  // other's; the results must be each text's own, in the same order.
  std::mt19937 rng(11);
  const std::vector<std::string> store = {"ab",
                                          "ba",
                                          "aab",
                                          "b\xD8",
                                          "\xD8\xD8"
                                          "a",
                                          "a"};
  const std::vector<std::string_view> needles(store.begin(), store.end());
  auto text_of = [&](std::size_t size) {
    std::string t;
    while (t.size() < size) t.push_back("ab\xD8"[rng() % 3]);
    return t;
  };
  const std::size_t sizes[][2] = {{40, 40}, {37, 90}, {90, 3}, {0, 25}, {25, 0}, {200000, 60}, {60, 200000}};
  NeedleMatcher matcher(needles);
  for (const auto& size : sizes) {
    const std::string a = text_of(size[0]);
    const std::string b = text_of(size[1]);
    std::vector<NeedleMatcher::Match> want_a, want_b, got_a, got_b;
    matcher.find(a, want_a);
    matcher.find(b, want_b);
    matcher.find_pair(a, got_a, b, got_b);
    auto flat = [](const std::vector<NeedleMatcher::Match>& v) {
      std::vector<std::pair<std::uint32_t, std::size_t>> out;
      for (const auto& m : v) out.emplace_back(m.needle, m.start);
      return out;
    };
    ASSERT_EQ(flat(got_a), flat(want_a)) << size[0] << " " << size[1];
    ASSERT_EQ(flat(got_b), flat(want_b)) << size[0] << " " << size[1];
    // Texts of this size hold some needle, so the comparison is not between two empty results.
    ASSERT_TRUE(size[0] < 25 || !got_a.empty());
    ASSERT_TRUE(size[1] < 25 || !got_b.empty());
  }
}

TEST(NeedleMatcher, LongTextsMatchLikeOneSearch) {
  // Texts long enough to be searched in pieces: built from the needles
  // themselves, so long needles stand across the cuts between pieces too.
  std::mt19937 rng(7);
  for (int round = 0; round < 6; ++round) {
    std::vector<std::string> store;
    const int count = 2 + static_cast<int>(rng() % 30);
    for (int i = 0; i < count; ++i) {
      std::string s;
      const int len = 1 + static_cast<int>(rng() % (i % 3 == 0 ? 60 : 5));
      for (int j = 0; j < len; ++j) s.push_back("ab\xD8"[rng() % 3]);
      store.push_back(s);
    }
    std::vector<std::string_view> needles(store.begin(), store.end());
    std::string text;
    while (text.size() < 200000 + static_cast<std::size_t>(round) * 7919) {
      text += rng() % 2 ? store[rng() % store.size()] : std::string(1, "ab\xD8"[rng() % 3]);
    }
    NeedleMatcher matcher(needles);
    SCOPED_TRACE("round " + std::to_string(round));
    expect_own_searches(matcher, store, text);
  }
}

TEST(NeedleMatcher, SkipsToTheBytesThatStartANeedleLikeItsOwnSearch) {
  // Needles that all begin with one of a few bytes seldom seen in the text
  // (placeholders), so the search skips from one to the next: needles that
  // are prefixes or suffixes of others, needles holding a start byte, runs
  // of start bytes that keep the search away from the root, a needle at the
  // very start and a text that ends inside one.
  struct Shape {
    std::string_view starts;
    std::string_view body;
    std::string_view filler;
  };
  const Shape shapes[] = {{"[", "ab1]", "xyz \xD8\xA7"},
                          {"[<", "ab[]", "xyz "},
                          {"[<{\xE2", "a\xE2\x96\x88]", "xy\xD9\x85 "},
                          {"\xE2", "\x96\x88", "ab "}};
  std::mt19937 rng(13);
  for (const Shape& shape : shapes) {
    for (int round = 0; round < 40; ++round) {
      std::vector<std::string> store;
      const int count = 1 + static_cast<int>(rng() % 40);
      for (int i = 0; i < count; ++i) {
        std::string s(1, shape.starts[rng() % shape.starts.size()]);
        const int len = static_cast<int>(rng() % 7);
        for (int j = 0; j < len; ++j) s.push_back(shape.body[rng() % shape.body.size()]);
        store.push_back(s);
      }
      const std::vector<std::string_view> needles(store.begin(), store.end());
      std::string text = round % 4 == 0 ? store[0] : "";
      const std::size_t size = round % 2 ? 300 : 40000;
      while (text.size() < size) {
        const unsigned pick = rng() % 64;
        if (pick == 0) {
          text += store[rng() % store.size()];
        } else if (pick == 1) {
          text += std::string(1 + rng() % 5, shape.starts[rng() % shape.starts.size()]);
        } else {
          text.push_back(shape.filler[rng() % shape.filler.size()]);
        }
      }
      if (round % 3 == 0) text += store.back().substr(0, store.back().size() - 1);
      NeedleMatcher matcher(needles);
      SCOPED_TRACE("round " + std::to_string(round));
      for (int pass = 0; pass < 2; ++pass) EXPECT_FALSE(expect_own_searches(matcher, store, text).empty());
    }
  }
}

TEST(NeedleMatcher, NeedlesThatOverlapThemselvesMatchLikeTheirOwnSearches) {
  // Runs of one letter, where every needle ends at every byte: searched in
  // one walk, in pieces (and a run across each cut between pieces, where a
  // piece's own first match overlaps the last one before it), by skipping
  // to the bytes that start a needle, and as two pages side by side.
  auto run_needles = [](std::size_t count) {
    std::vector<std::string> store;
    for (std::size_t k = 1; k <= count; ++k) store.emplace_back(k, 'a');
    return store;
  };
  // "ba" repeated, with a run of six letters a ending just after each cut:
  // the search of the whole text has a match ending at the cut.
  std::string across_cuts;
  for (int i = 0; i < 131072; ++i) across_cuts += "ba";
  for (std::size_t cut = 1; cut < 4; ++cut) across_cuts.replace(cut * across_cuts.size() / 4 - 5, 7, "baaaaaa");
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> needles;
  };
  const Case cases[] = {
      {"one walk", std::string(3000, 'a'), run_needles(40)},
      {"pieces", std::string(300000, 'a'), run_needles(60)},
      {"pieces with a run across each cut", across_cuts, {"aa", "aaa"}},
      {"skipping to start bytes", std::string(20000, 'x') + std::string(60000, 'a') + "xx", run_needles(30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string_view> needles(c.needles.begin(), c.needles.end());
    NeedleMatcher matcher(needles);
    for (int pass = 0; pass < 2; ++pass) EXPECT_FALSE(expect_own_searches(matcher, c.needles, c.text).empty());
  }
  const std::vector<std::string> store = run_needles(30);
  const std::vector<std::string_view> needles(store.begin(), store.end());
  NeedleMatcher matcher(needles);
  const std::string a(20000, 'a');
  const std::string b = "b" + std::string(9000, 'a');
  std::vector<NeedleMatcher::Match> got_a, got_b;
  matcher.find_pair(a, got_a, b, got_b);
  auto flat = [](const std::vector<NeedleMatcher::Match>& v) {
    std::vector<std::pair<std::uint32_t, std::size_t>> out;
    for (const auto& m : v) out.emplace_back(m.needle, m.start);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(flat(got_a), naive_find(needles, a));
  EXPECT_EQ(flat(got_b), naive_find(needles, b));
}

TEST(NeedleMatcher, FindWithinStopsSoonAfterItsCapAndIsFindBelowIt) {
  // Each way of walking a text (one walk, pieces side by side, skipping to
  // start bytes): a cap below the count (of matches or of ends) refuses the
  // text after holding about the cap; one at or above it gives what find
  // gives; and a refusal leaves no trace in the next search.
  std::vector<std::string> store;
  for (int k = 1; k <= 20; ++k) store.emplace_back(static_cast<std::size_t>(k), 'a');
  struct Case {
    const char* name;
    std::string text;
  };
  std::mt19937 rng(3);
  std::string random_text;
  for (int i = 0; i < 400000; ++i) random_text.push_back("abcd"[rng() % 4]);
  for (const char* n : {"ab", "ca", "dab", "bcd", "d"}) store.emplace_back(n);
  const Case cases[] = {
      {"one walk", std::string(6000, 'a')},
      {"pieces, overlapping each other", std::string(400000, 'a')},
      {"pieces", random_text},
      {"skipping to start bytes", std::string(50000, 'x') + std::string(9000, 'a')},
  };
  const std::vector<std::string_view> needles(store.begin(), store.end());
  NeedleMatcher matcher(needles);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<NeedleMatcher::Match> all;
    matcher.find(c.text, all);
    const std::size_t count = all.size();
    ASSERT_GT(count, 10000u);
    std::vector<NeedleMatcher::Match> got;
    EXPECT_FALSE(matcher.find_within(c.text, got, count / 4));
    EXPECT_LE(got.size(), count / 4 + 20000);
    got.clear();
    EXPECT_TRUE(matcher.find_within(c.text, got, count));
    EXPECT_EQ(got.size(), count);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin(),
                           [](const auto& a, const auto& b) { return a.needle == b.needle && a.start == b.start; }));
    // A cap on the ends looked at, kept or not (the runs of "a" end up to 20
    // needles at each byte, and a walk in pieces that is given up for one
    // walk looks at them again): refused soon after it, else what find gives.
    got.clear();
    EXPECT_FALSE(matcher.find_within(c.text, got, count, count / 4));
    EXPECT_GT(matcher.ends_seen(), count / 4);
    EXPECT_LE(matcher.ends_seen(), count / 4 + 40000);
    got.clear();
    EXPECT_TRUE(matcher.find_within(c.text, got, count, 100 * c.text.size()));
    EXPECT_EQ(got.size(), count);
    got.clear();
    matcher.find(c.text, got);
    EXPECT_EQ(got.size(), count);
  }
  // Two texts side by side, under a cap on the ends: short ones walked
  // together, and ones long enough to be walked each alone.
  auto same = [](const auto& x, const auto& y) {
    return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                      [](const auto& a, const auto& b) { return a.needle == b.needle && a.start == b.start; });
  };
  for (std::size_t size : {3000u, 300000u}) {
    const std::string a(size, 'a');
    const std::string b = random_text.substr(0, size / 2);
    std::vector<NeedleMatcher::Match> pa, pb, wa, wb;
    matcher.find_pair(a, pa, b, pb);
    EXPECT_FALSE(matcher.find_pair_within(a, wa, b, wb, size)) << size;
    EXPECT_LE(matcher.ends_seen(), size + 40000);
    wa.clear();
    wb.clear();
    EXPECT_TRUE(matcher.find_pair_within(a, wa, b, wb, 100 * (a.size() + b.size()))) << size;
    EXPECT_TRUE(same(wa, pa) && same(wb, pb)) << size;
  }
}
