// Matching one chunk: spans from group 1, find-all iteration, the per-rule
// cap, validators, overlap resolution and character offsets.
#include <algorithm>
#include <optional>
#include <random>
#include <tuple>

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <tbb/task_arena.h>

#include <orvek/protocol/protocol.h>
#include <orvek/text/text.h>
#include "digit_reach.h"
#include "matcher.h"
#include "regex/registry.h"
#include "test_support.h"
#include "work_list.h"

namespace orvek::regex {
namespace {

using testing::chunk;
using testing::make_rule;

struct Span {
  std::uint64_t start;
  std::uint64_t end;
  bool operator==(const Span&) const = default;
};

std::vector<Span> spans(const std::vector<RegexEntity>& es) {
  std::vector<Span> out;
  for (const auto& e : es) out.push_back({e.start, e.end});
  return out;
}

TEST(Matcher, SpanComesFromGroupOne) {
  const std::vector<CompiledRule> rules{make_rule("g", "key=(\\d+)|key=(x)?")};
  const auto es = match_chunk(chunk("key=42 key=x key= key=y"), rules, false);
  // Group 1 when it took part and is not empty, else the whole match.
  ASSERT_EQ(es.size(), 4U);
  EXPECT_EQ(es[0].text, "42");
  EXPECT_EQ(es[1].text, "key=x");
  EXPECT_EQ(es[2].text, "key=");
  EXPECT_EQ(es[3].text, "key=");
  EXPECT_EQ(es[0].label, "مخصص");
  EXPECT_EQ(es[0].rule, "g");
  EXPECT_EQ(es[0].chunk, "c1");
  EXPECT_FALSE(es[0].page);
}

TEST(Matcher, CharacterOffsetsAndPage) {
  const std::vector<CompiledRule> rules{make_rule("w", "[a-z]+")};
  ChunkInput c = chunk("مرحبا abc");  // five Arabic letters and a space: eleven bytes
  c.page_start = 4;
  const auto es = match_chunk(c, rules, false);
  ASSERT_EQ(es.size(), 1U);
  EXPECT_EQ(es[0].start, 6U);
  EXPECT_EQ(es[0].end, 9U);
  EXPECT_EQ(es[0].page, 4U);
  // Arabic-Indic digits are validated as ASCII but kept as written.
  const std::vector<CompiledRule> nid{
      make_rule("nid", "(\\d{10})", 50, ValidationKind::SaudiNationalId, RegexCategory::NationalId)};
  const auto ids = match_chunk(chunk("هوية ١٠٠٠٠٠٠٠٠٨ و1000000009"), nid, false);
  ASSERT_EQ(ids.size(), 1U);
  EXPECT_EQ(ids[0].text, "١٠٠٠٠٠٠٠٠٨");
  EXPECT_EQ(ids[0].start, 5U);
  EXPECT_EQ(ids[0].label, "هوية وطنية");
}

TEST(Matcher, EmptyMatchesAndFindAll) {
  const std::vector<CompiledRule> rules{make_rule("e", "x*")};
  // An empty match right after a match is skipped: "xx" at 0, then empty at 3, 4.
  EXPECT_EQ(spans(match_chunk(chunk("xx-a"), rules, true)), (std::vector<Span>{{0, 2}, {3, 3}, {4, 4}}));
  // Empty text still yields the empty match of a rule without validator.
  EXPECT_EQ(spans(match_chunk(chunk(""), rules, false)), (std::vector<Span>{{0, 0}}));
  const std::vector<CompiledRule> validated{make_rule("v", "x*", 50, ValidationKind::Luhn)};
  EXPECT_TRUE(match_chunk(chunk(""), validated, false).empty());
  // The context after group 1 is not used up: the next search starts at the
  // span's end, so a value right after the one character that ends the
  // previous value is found, even though that character is also its leading boundary.
  const std::vector<CompiledRule> bounded{make_rule("b", "(?:^|\\D)(\\d\\d)(?:\\D|$)")};
  EXPECT_EQ(spans(match_chunk(chunk("12 34,56 789"), bounded, false)), (std::vector<Span>{{0, 2}, {3, 5}, {6, 8}}));
  // Leftmost-first: the alternation order decides.
  const std::vector<CompiledRule> alt{make_rule("a", "ab|abcd")};
  EXPECT_EQ(match_chunk(chunk("abcd"), alt, false)[0].text, "ab");
}

// What one chunk holding the chunks' text joined by one space gives, each
// entity moved to the chunk where its span starts (a span starting at the
// space after a chunk belongs to that chunk), offsets from that chunk's
// start: one list per chunk.
std::vector<std::vector<RegexEntity>> joined_oracle(const std::vector<ChunkInput>& chunks,
                                                    const std::vector<CompiledRule>& rules, bool overlapping) {
  std::string joined;
  std::vector<std::uint64_t> starts;  // characters
  for (const ChunkInput& c : chunks) {
    if (!starts.empty()) joined += ' ';
    starts.push_back(orvek::text::char_count(joined));
    joined += c.text;
  }
  std::vector<std::vector<RegexEntity>> out(chunks.size());
  for (RegexEntity& e : match_chunk(chunk(joined, "joined"), rules, overlapping)) {
    std::size_t i = 0;
    while (i + 1 < starts.size() && starts[i + 1] <= e.start) ++i;
    e.start -= starts[i];
    e.end -= starts[i];
    e.chunk = chunks[i].id;
    e.page = chunks[i].page_start;
    out[i].push_back(std::move(e));
  }
  if (overlapping) {  // without overlap resolution each chunk lists its entities rule by rule
    for (auto& list : out) {
      std::stable_sort(list.begin(), list.end(), [&](const RegexEntity& a, const RegexEntity& b) {
        const auto rank = [&](const RegexEntity& e) {
          return std::find_if(rules.begin(), rules.end(), [&](const CompiledRule& r) { return r.id == e.rule; }) -
                 rules.begin();
        };
        return rank(a) < rank(b);
      });
    }
  }
  return out;
}

void expect_same(const RegexEntity& a, const RegexEntity& b, const std::string& where) {
  EXPECT_EQ(std::tie(a.rule, a.text, a.start, a.end, a.chunk, a.page, a.label),
            std::tie(b.rule, b.text, b.start, b.end, b.chunk, b.page, b.label))
      << where;
}

// Two rules whose spans overlap, a validator, an empty-match rule, a key word
// that names the number after it, and chunks with Arabic text, malformed
// bytes and no text at all; a key word ends one chunk and its number starts
// the next, and a number runs from one chunk into the next.
std::vector<CompiledRule> mixed_rules() {
  return {make_rule("nid", "(\\d{10})", 90, ValidationKind::SaudiNationalId, RegexCategory::NationalId),
          make_rule("num", "(?:^|\\D)(\\d{4,})(?:\\D|$)", 50), make_rule("empty", "q*", 10),
          make_rule("named", "ref:?\\s+(\\d+ \\d+)", 95), make_rule("pair", "(?:^|\\D)(\\d{4} \\d{4})(?:\\D|$)", 60)};
}

std::vector<ChunkInput> mixed_chunks() {
  std::vector<ChunkInput> chunks{chunk("هوية ١٠٠٠٠٠٠٠٠٨ و1000000009 رقم 5551234", "a"),
                                 chunk("\xFF\xD9 1000000009\xC3 77777 q ref:", "b"), chunk("", "c"),
                                 chunk("12 345 no digits here 5555", "d"), chunk("6666 tail", "e")};
  chunks[1].page_start = 3;
  return chunks;
}

TEST(Matcher, ChunksMatchedTogetherGiveWhatTheirJoinedTextGives) {
  const std::vector<CompiledRule> rules = mixed_rules();
  const std::vector<ChunkInput> chunks = mixed_chunks();
  for (const bool overlapping : {false, true}) {
    const auto together = match_chunks(chunks, rules, nullptr, overlapping);
    const auto oracle = joined_oracle(chunks, rules, overlapping);
    ASSERT_EQ(together.size(), chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      ASSERT_EQ(together[i].size(), oracle[i].size()) << i;
      for (std::size_t k = 0; k < oracle[i].size(); ++k) expect_same(together[i][k], oracle[i][k], std::to_string(i));
    }
  }
  const auto found = match_chunks(chunks, rules, nullptr, false);
  const auto first_of = [](const std::vector<RegexEntity>& es, std::string_view rule) {
    return *std::find_if(es.begin(), es.end(), [&](const RegexEntity& e) { return e.rule == rule; });
  };
  // The national id takes its span from the plain number; offsets count
  // characters, a malformed byte as one.
  EXPECT_EQ(first_of(found[0], "nid").text, "١٠٠٠٠٠٠٠٠٨");
  EXPECT_EQ(first_of(found[0], "nid").start, 5U);
  EXPECT_EQ(first_of(found[0], "num").text, "1000000009");
  EXPECT_EQ(first_of(found[1], "num").start, 15U);
  EXPECT_EQ(first_of(found[1], "num").page, 3U);
  // The key word at the end of "b" names the number that starts "d" (the
  // empty chunk between adds one space): the entity is "d"'s, from its start.
  const RegexEntity named = first_of(found[3], "named");
  EXPECT_EQ(named.text, "12 345");
  EXPECT_EQ(named.start, 0U);
  // "5555" ends "d" and "6666" starts "e": one value, reported in "d" with
  // its whole text, its end counting on past "d"'s last character.
  const RegexEntity pair = first_of(found[3], "pair");
  EXPECT_EQ(pair.text, "5555 6666");
  EXPECT_EQ(pair.start, 22U);
  EXPECT_EQ(pair.end, 31U);
  EXPECT_TRUE(std::none_of(found[4].begin(), found[4].end(), [](const RegexEntity& e) { return e.text == "6666"; }));
  ASSERT_EQ(found[2].size(), 1U);
  EXPECT_EQ(found[2][0].rule, "empty");
}

TEST(Matcher, RunsMatchedInParallelGiveWhatOneRunGivesInOrder) {
  // Runs of one, two and several chunks (a run boundary between a key word
  // and its number), the same chunks twice over, matched by four workers
  // with and without the filter, with room for every entity and for only a
  // few of them.
  const std::vector<CompiledRule> rules = mixed_rules();
  std::vector<ChunkInput> chunks = mixed_chunks();
  for (const ChunkInput& c : mixed_chunks()) chunks.push_back(c);
  const std::vector<std::size_t> runs{0, 1, 3, 7, chunks.size()};
  const auto filter = RulePrefilter::build(rules, false);
  ASSERT_TRUE(filter);
  tbb::task_arena arena(4);
  for (const RulePrefilter* f : {static_cast<const RulePrefilter*>(nullptr), filter.get()}) {
    for (const bool overlapping : {false, true}) {
      std::vector<RegexEntity> alone;
      for (auto& list : match_chunks(chunks, rules, nullptr, overlapping)) {
        for (RegexEntity& e : list) alone.push_back(std::move(e));
      }
      ASSERT_GT(alone.size(), 4U);
      for (const std::size_t budget : {alone.size() + 10, alone.size(), std::size_t{3}}) {
        CallEntities together;
        arena.execute([&] { together = match_runs_in_parallel(chunks, runs, rules, f, overlapping, budget); });
        // All were found, or, when the list is cut, more than it holds.
        if (budget >= alone.size()) {
          EXPECT_EQ(together.found, alone.size());
        } else {
          EXPECT_GT(together.found, budget);
        }
        ASSERT_EQ(together.entities.size(), std::min(budget, alone.size()));
        for (std::size_t k = 0; k < together.entities.size(); ++k) {
          expect_same(together.entities[k], alone[k], std::to_string(k));
        }
      }
    }
  }
  const CallEntities none = match_runs_in_parallel({}, std::vector<std::size_t>{0}, rules, filter.get(), false, 10);
  EXPECT_TRUE(none.entities.empty());
  EXPECT_EQ(none.found, 0U);
}

TEST(Matcher, FilterSeesAcrossChunkBoundaries) {
  // The filter judges each chunk alone and the text around each boundary:
  // a key word at the end of one chunk and its value in the next are found
  // with it as without it, whatever lies far from the boundary.
  const std::vector<CompiledRule> rules{make_rule("cr", "C\\.?R\\.?(?: No\\.?)?\\D{0,6}(\\d{10})", 102),
                                        make_rule("mail", "[a-z]+@[a-z]+\\.com"), make_rule("never", "qqqq")};
  const auto filter = RulePrefilter::build(rules, false);
  ASSERT_TRUE(filter);
  const std::string far(300, 'x');
  const std::vector<ChunkInput> chunks{chunk(far + " C.R", "a"), chunk("No", "b"), chunk("1010123456 " + far, "c"),
                                       chunk("a@b.com", "d")};
  for (const bool overlapping : {false, true}) {
    const auto with = match_chunks(chunks, rules, filter.get(), overlapping);
    const auto without = match_chunks(chunks, rules, nullptr, overlapping);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      ASSERT_EQ(with[i].size(), without[i].size()) << i;
      for (std::size_t k = 0; k < with[i].size(); ++k) expect_same(with[i][k], without[i][k], std::to_string(i));
    }
    ASSERT_EQ(with[2].size(), 1U);
    EXPECT_EQ(with[2][0].text, "1010123456");
    EXPECT_EQ(with[2][0].start, 0U);
  }
}

TEST(Matcher, MatchesSeePastInvisibleCharactersAndCoverThem) {
  // Soft hyphen, zero-width space, joiners, bidi marks and tatweel inside a
  // value, a key word and a chunk boundary: the entity spans the original
  // text, the characters inside it included, and its offsets count them.
  const std::vector<CompiledRule> rules{make_rule("phone", "(?:^|\\D)(05\\d{8})(?:\\D|$)", 70),
                                        make_rule("named", "رقم الهوية (\\d{4})", 90)};
  struct Case {
    std::string text;
    std::string found;    // the entity's text
    std::uint64_t start;  // characters
  };
  const Case cases[] = {
      {"call 055\u00AD1234567 now", "055\u00AD1234567", 5},
      {"call \u200B0551234567\u200B now", "0551234567", 6},
      {"call 05\u200C51\u200D234567", "05\u200C51\u200D234567", 5},
      {"\u200F055\u200E123\u061C4567", "055\u200E123\u061C4567", 1},
      {"رقـم الهوية 12\u064034", "12\u064034", 12},
      {"call 055\u034F1234567 now", "055\u034F1234567", 5},
      {"call 05512\u180E34567 now", "05512\u180E34567", 5},
      {"\uFEFF\u2066055 1234567\u2069", "", 0},  // a space inside is not left out: no phone
  };
  for (const Case& c : cases) {
    const auto es = match_chunk(chunk(c.text), rules, false);
    if (c.found.empty()) {
      EXPECT_TRUE(es.empty()) << c.text;
      continue;
    }
    ASSERT_EQ(es.size(), 1U) << c.text;
    EXPECT_EQ(es[0].text, c.found);
    EXPECT_EQ(es[0].start, c.start) << c.text;
    EXPECT_EQ(es[0].end, c.start + orvek::text::char_count(c.found)) << c.text;
  }
}

TEST(Matcher, NoMatchEndsInsideANumber) {
  // A decimal point and a digit, or (after at most three digits) a thousands
  // separator and exactly three digits, carry a number on: a match is cut
  // before that number or dropped, and the amount stays whole.
  const std::vector<CompiledRule> rules{make_rule("grouped", "(?:^|\\D)(\\d{4}(?: ?\\d{1,4}){1,3})(?:\\D|$)")};
  struct Case {
    const char* text;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"POS 6492 6593 6800 214,819.75", {"6492 6593 6800"}},
      {"6492 6593 6800 21.50", {"6492 6593 6800"}},
      {"6492 6593 6800 ٢١٤٬٨١٩", {"6492 6593 6800"}},
      {"6492 6593 6800 214,8190", {"6492 6593 6800 214"}},   // four digits after the comma: a list
      {"6492 6593 6800 4321,055", {"6492 6593 6800 4321"}},  // four digits before it: a list
      {"6492 6593 6800. Next", {"6492 6593 6800"}},
      {"64926593.68", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const RegexEntity& e : match_chunk(chunk(c.text), rules, false)) got.push_back(e.text);
    EXPECT_EQ(got, c.found) << c.text;
  }
}

TEST(Matcher, GroupOneFromTheFilterPartsIsTheBacktrackingOne) {
  // Group 1 found by the filter's parts must be the span a full search
  // gives: alternatives before it that do not lead on, lazy and alternated
  // groups, and patterns that cannot be cut into parts at all.
  struct Case {
    const char* pattern;
    const char* text;
    std::vector<std::string> spans;  // entity texts with the filter
  };
  const Case cases[] = {
      {"(?:^|[^\\d]|\\b)(\\d{2})(?:\\D|$)", "12 x34 56", {"12", "34", "56"}},
      {"(a|ab)(c)", "abc ac", {"ab", "a"}},     // the first way through group 1 does not lead on
      {"(a+?)(a*)b", "aaab", {"a", "a", "a"}},  // each search starts where group 1 ended
      {"(a|ab)(c|bcd)(d*)", "abcd", {"a"}},
      {"k=(\\d+)|k=(x)?", "k=42 k=x k=", {"42", "k=x", "k="}},  // alternation at the top: not cut
      {"(?i)x(Y)", "xy", {"y"}},                                // flags reaching past their place
      {"[)|](\\d)\\((?P<n>\\d+)\\)", "|5(77) )6(8)", {"5", "6"}},
      {"\\Q(a)\\E(b)", "(a)b", {"b"}},
      {"(\\d+)?x", "12x x", {"12", "x", "x"}},  // a quantifier on group 1: not cut
      {"id:\\s*(\\p{Nd}+)", "id: ١٢٣ id:9", {"١٢٣", "9"}},
      // A key word and a lazy gap: the fewest gap characters after the key
      // word's own match, the key word's alternatives in their order, the
      // gap's bounds, and a key word whose first way leads nowhere.
      {"(?:no|no\\.)[^\\d\\n]{0,5}?(\\d{3})(?:\\D|$)", "no. 123 no.: 456 no 7890 no:12", {"123", "456"}},
      {"(?:ab|a)[b ]{1,3}?(b\\d)", "ab b1 abbb2 a b3", {"b1", "b2", "b3"}},
      {"(?:ab|a)[^\\d]*?(b\\d)", "abb1 ab1", {"b1", "b1"}},
      {"k[^x]{2,3}?(\\d)", "k 1 k  2 k   3 k12", {"2", "3"}},
      {"رقم[^\\p{Nd}\\n]{0,20}?(\\p{Nd}{4})", "رقم الهوية: ١٢٣٤ رقم٥٦٧٨", {"١٢٣٤", "٥٦٧٨"}},
  };
  for (const Case& c : cases) {
    const std::vector<CompiledRule> rules{make_rule("r", c.pattern), make_rule("other", "zzz")};
    const auto filter = RulePrefilter::build(rules, false);
    ASSERT_TRUE(filter) << c.pattern;
    const auto with = match_chunk(chunk(c.text), rules, filter.get(), true);
    const auto without = match_chunk(chunk(c.text), rules, nullptr, true);
    std::vector<std::string> got;
    for (const RegexEntity& e : with) got.push_back(e.text);
    EXPECT_EQ(got, c.spans) << c.pattern;
    ASSERT_EQ(with.size(), without.size()) << c.pattern;
    for (std::size_t i = 0; i < with.size(); ++i) {
      EXPECT_EQ(std::tie(with[i].start, with[i].end), std::tie(without[i].start, without[i].end)) << c.pattern;
    }
  }
}

TEST(Matcher, PerRuleCap) {
  // 256 accepted matches of a rule for each KiB of the chunk begun: "z " x 300
  // is 600 bytes, x 3,000 is 6,000 (six KiB begun).
  const std::vector<CompiledRule> rules{make_rule("z", "z")};
  for (const auto& [times, kept] : {std::pair{300, 256U}, std::pair{3000, 6 * 256U}}) {
    std::string text;
    for (int i = 0; i < times; ++i) text += "z ";
    const auto es = match_chunk(chunk(text), rules, false);
    ASSERT_EQ(es.size(), kept) << times;
    EXPECT_EQ(es.back().start, 2 * (kept - 1)) << times;
  }

  // A long sentence of values, which no chunker cuts, keeps every one; matches
  // its validator rejects do not count.
  std::string cards;
  for (int i = 0; i < 100; ++i) cards += "0000000000001 ";
  for (int i = 0; i < 3000; ++i) cards += "0000000000000, ";
  const std::vector<CompiledRule> luhn{make_rule("l", "\\d{13}", 50, ValidationKind::Luhn)};
  const auto valid = match_chunk(chunk(cards), luhn, false);
  ASSERT_EQ(valid.size(), 3000U);
  EXPECT_EQ(valid.front().start, 100U * 14);
}

TEST(Matcher, OverlapResolution) {
  auto cand = [](std::uint64_t s, std::uint64_t e, int prio, std::string rule) {
    Candidate c;
    c.start = s;
    c.end = e;
    c.priority = prio;
    c.rule = std::move(rule);
    return c;
  };
  struct Case {
    std::vector<Candidate> in;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {{cand(0, 10, 5, "a"), cand(5, 12, 5, "b")}, {"a"}},             // longer wins
      {{cand(4, 12, 5, "b"), cand(0, 8, 5, "a")}, {"a"}},              // same length, earlier start
      {{cand(0, 10, 5, "a"), cand(2, 4, 9, "b")}, {"b"}},              // priority beats length
      {{cand(5, 9, 5, "b"), cand(0, 5, 5, "a")}, {"a", "b"}},          // touching spans, sorted by start
      {{cand(3, 3, 5, "e"), cand(0, 3, 5, "a")}, {"a", "e"}},          // an empty span at the edge stays
      {{cand(0, 6, 5, "a"), cand(3, 3, 5, "e")}, {"a"}},               // inside: dropped
      {{cand(0, 4, 5, "first"), cand(0, 4, 5, "second")}, {"first"}},  // equal: creation order
      {{cand(2, 2, 5, "e1"), cand(2, 2, 5, "e2")}, {"e1", "e2"}},      // empty spans never overlap each other
  };
  for (const Case& c : cases) {
    auto v = c.in;
    resolve_overlaps(v);
    std::vector<std::string> got;
    for (const auto& k : v) got.push_back(k.rule);
    EXPECT_EQ(got, c.kept);
  }
}

TEST(Matcher, OverlapResolutionMatchesThePairwiseDefinition) {
  // Random candidates, empty spans included, against the definition: keep a
  // candidate when it overlaps no candidate kept before it.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::vector<Candidate> in;
    const int n = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) {
      Candidate c;
      c.start = rng() % 30;
      c.end = c.start + (rng() % 4 == 0 ? 0 : rng() % 8);
      c.priority = static_cast<int>(rng() % 3);
      c.rule = std::to_string(i);
      in.push_back(c);
    }
    std::vector<Candidate> sorted = in;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Candidate& a, const Candidate& b) {
      if (a.priority != b.priority) return a.priority > b.priority;
      if (a.end - a.start != b.end - b.start) return a.end - a.start > b.end - b.start;
      return a.start < b.start;
    });
    std::vector<Candidate> expected;
    for (const Candidate& c : sorted) {
      if (std::none_of(expected.begin(), expected.end(),
                       [&](const Candidate& o) { return c.start < o.end && o.start < c.end; })) {
        expected.push_back(c);
      }
    }
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Candidate& a, const Candidate& b) { return a.start < b.start; });
    resolve_overlaps(in);
    ASSERT_EQ(in.size(), expected.size()) << round;
    for (std::size_t i = 0; i < in.size(); ++i) EXPECT_EQ(in[i].rule, expected[i].rule) << round;
  }
}

TEST(Matcher, RuleOrderAndOverlapFlag) {
  const std::vector<CompiledRule> rules{make_rule("digits", "\\d+", 50), make_rule("pair", "\\d\\d", 50),
                                        make_rule("low", "[a-z]+\\d", 10)};
  const auto kept = match_chunk(chunk("ab12 34"), rules, false);
  ASSERT_EQ(kept.size(), 2U);
  EXPECT_EQ(kept[0].rule, "digits");
  EXPECT_EQ(kept[0].text, "12");
  EXPECT_EQ(kept[1].text, "34");
  EXPECT_EQ(kept[1].rule, "digits");  // same span as "pair": the earlier rule wins
  const auto all = match_chunk(chunk("ab12 34"), rules, true);
  std::vector<std::string> order;
  for (const auto& e : all) order.push_back(e.rule + ":" + e.text);
  EXPECT_EQ(order, (std::vector<std::string>{"digits:12", "digits:34", "pair:12", "pair:34", "low:ab1"}));
}

TEST(Matcher, PrefilterGivesTheSameResults) {
  const std::vector<CompiledRule> rules{make_rule("mail", "[a-z]+@[a-z]+\\.com"), make_rule("num", "(\\d{3})\\d*"),
                                        make_rule("never", "qqqq"), make_rule("empty", "z*"),
                                        // digits far apart inside one match, and far from its start and end
                                        make_rule("apart", "\\d{2} [a-z]{10,40} \\d{2}"),
                                        make_rule("led", " [a-z]{0,30}\\d{2}[a-z]{0,30}")};
  const auto filter = RulePrefilter::build(rules, false);
  ASSERT_TRUE(filter);
  ASSERT_NE(filter->digit_reach_of(4), nullptr);
  ASSERT_NE(filter->digit_reach_of(5), nullptr);
  for (const std::string text : {"a@b.com 12345", "nothing", "", "٣٣٣٣ QQQQ",
                                 "12 abcdefghijklmnopqrstuvwxyzabcdefghijklmn 34 abcdefghijklmnopqrstuvwxyzab 56",
                                 "x abcdefghijklmnopqrstuvwxy12abcdefghijklmnopqrstuvwxyzabcd x"}) {
    const auto plain = match_chunk(chunk(text), rules, false);
    const auto filtered = match_chunk(chunk(text), rules, filter.get(), false);
    ASSERT_EQ(spans(plain), spans(filtered)) << text;
    for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(plain[i].rule, filtered[i].rule);
  }
}

TEST(Matcher, DigitReachIsReadFromThePattern) {
  // Characters before a match's first digit, after its last and between
  // two, or none.
  using Reach = std::tuple<std::size_t, std::size_t, std::size_t>;
  struct Case {
    const char* pattern;
    std::optional<Reach> reach;
  };
  const Case cases[] = {
      {R"(\d{3})", Reach{0, 0, 0}},
      {R"(\d+)", Reach{0, 0, 0}},
      {R"((?:^|[^\p{Nd}])([1١۱]\p{Nd}{9,}))", Reach{1, 0, 0}},
      {R"(\b(?:\+|00)[ ]?966[ \-]?5\d{8})", Reach{2, 0, 1}},            // "+ 966"; "00 966"
      {R"((?i)SA\p{Nd}{2}(?:[ \-]?[0-9A-Z]{4}){5})", Reach{2, 25, 0}},  // a class of more than digits
      {R"(key[^\p{Nd}\n]{0,20}?(\d{4,8})(?:[^\p{Nd}]|$))", Reach{23, 1, 0}},
      {R"(\d(?:[-/]\d){2,}?)", Reach{0, 0, 1}},
      {R"([٠-٩]{2}|[۰-۹]x)", Reach{0, 1, 0}},
      {R"((?P<n>[0-9])(?-i:ab))", Reach{0, 2, 0}},
      {R"(\x{0663}\x31)", Reach{0, 0, 0}},
      {R"(a|\d)", std::nullopt},        // may match without a digit
      {R"(x*\d)", std::nullopt},        // a digit after any number of characters
      {R"(\d[a-z]*\d)", std::nullopt},  // or between two
      {R"(\d.*)", std::nullopt},
      {R"([0-9a])", std::nullopt},  // a class with more than digits
      {R"([^0-9])", std::nullopt},  // a negated one
      {R"([0-٩])", std::nullopt},   // a range across blocks
      {R"(\pN)", std::nullopt},     // numbers that are no decimal digits
      {R"(\Q12\E)", std::nullopt},  // a quote is not read
      {R"((\d)\1)", std::nullopt},  // nor a back reference
      {R"((\d)", std::nullopt},
      {R"(a{1001}\d)", std::nullopt},
      {R"(\d{1,2000})", Reach{0, 0, 0}},
  };
  for (const Case& c : cases) {
    const auto got = digit_reach(c.pattern);
    ASSERT_EQ(got.has_value(), c.reach.has_value()) << c.pattern;
    if (got) {
      EXPECT_EQ(Reach(got->lead, got->tail, got->gap), *c.reach) << c.pattern;
    }
  }
}

TEST(Matcher, DigitRunsHoldEveryDigit) {
  static const re2::RE2 kDigit(R"(\p{Nd})");
  // Every decimal digit of the BMP, between letters, is inside a run;
  // Arabic and Latin letters and two-byte punctuation are not.
  for (char32_t c = 1; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string ch;
    orvek::text::append(ch, c);
    if (!re2::RE2::FullMatch(ch, kDigit)) continue;
    for (const std::size_t pad : {0UL, 5UL, 15UL, 16UL, 31UL}) {
      std::string text = std::string(pad, 'a') + "لم";
      const std::size_t at = text.size();
      text += ch;
      text += "لمx";
      const DigitRuns runs = digit_runs(text);
      const bool inside =
          std::any_of(runs.begin(), runs.end(), [&](const DigitRun& r) { return r.begin <= at && at < r.end; });
      EXPECT_TRUE(inside) << static_cast<std::uint32_t>(c) << " at " << at;
    }
  }
  EXPECT_TRUE(digit_runs("لمحة abc، ؟ ÄÖ").empty());
  const DigitRuns runs = digit_runs("ab 12 ٣٤x۵");
  ASSERT_EQ(runs.size(), 3U);
  EXPECT_EQ(std::make_pair(runs[0].begin, runs[0].end), std::make_pair(3UL, 5UL));
  EXPECT_EQ(std::make_pair(runs[1].begin, runs[1].end), std::make_pair(6UL, 10UL));
  EXPECT_EQ(std::make_pair(runs[2].begin, runs[2].end), std::make_pair(11UL, 13UL));
}

TEST(Matcher, BuiltinRulesSearchedAroundDigitsGiveWhatTheWholeSearchGives) {
  // Texts of values, key words, digits in every form and long stretches
  // without digits, in runs of chunks: the filter (which bounds the rules'
  // searches to the text around digits) gives every entity of the plain
  // search, in order.
  auto registry = RuleRegistry::load(ORVEK_BUILTIN_RULES_DIR, false, false);
  ASSERT_TRUE(registry);
  const std::vector<CompiledRule>& rules = registry->compiled();
  const RulePrefilter* filter = registry->prefilter().get();
  ASSERT_NE(filter, nullptr);
  std::size_t bounded = 0;
  for (std::size_t r = 0; r < rules.size(); ++r) bounded += filter->digit_reach_of(r) != nullptr;
  EXPECT_GT(bounded, rules.size() / 3);
  const std::vector<std::string> pieces = {"0551234567",
                                           "055-123-4567",
                                           "+966 55 123 4567",
                                           "966+ 56 805 3964",
                                           "1793911450",
                                           "2836450087",
                                           "SA03 8000 0000 6080 1016 7519",
                                           "300457812900003",
                                           "4969 7353 0809 5258",
                                           "15/03/2024",
                                           "١٤٤٥/٠٨/١٢",
                                           "10:45",
                                           "192.168.1.10",
                                           "٠٥٥١٢٣٤٥٦٧",
                                           "12",
                                           "7",
                                           ".",
                                           "-",
                                           "/",
                                           ":",
                                           "+",
                                           ",",
                                           " ",
                                           " ",
                                           " ",
                                           "\n",
                                           "Passport",
                                           "جواز السفر",
                                           "رقم الهوية",
                                           "الجوال",
                                           "VAT No.",
                                           "IBAN",
                                           "Employee ID",
                                           "الرقم الوظيفي",
                                           "ص.ب",
                                           "الرياض",
                                           "12345",
                                           "a.b@x-y.com",
                                           "https://x.sa/12",
                                           "Mar 3, 2024",
                                           "3 مارس 2024",
                                           "والمبلغ المستحق على العميل حسب العقد المبرم بين الطرفين في مدينة الرياض",
                                           "lorem ipsum dolor sit amet",
                                           "214,819.75",
                                           "300457812900003.1",
                                           "E66001"};
  std::mt19937 random(62);
  for (int round = 0; round < 150; ++round) {
    std::vector<ChunkInput> chunks;
    const int n = 1 + static_cast<int>(random() % 4);
    for (int c = 0; c < n; ++c) {
      std::string text;
      const int count = 5 + static_cast<int>(random() % 60);
      for (int k = 0; k < count; ++k) text += pieces[random() % pieces.size()];
      chunks.push_back(chunk(text, "c" + std::to_string(c)));
    }
    const auto plain = match_chunks(chunks, rules, nullptr, false);
    const auto filtered = match_chunks(chunks, rules, filter, false);
    ASSERT_EQ(plain.size(), filtered.size());
    for (std::size_t c = 0; c < plain.size(); ++c) {
      ASSERT_EQ(spans(plain[c]), spans(filtered[c])) << chunks[c].text;
      for (std::size_t i = 0; i < plain[c].size(); ++i) EXPECT_EQ(plain[c][i].rule, filtered[c][i].rule);
    }
  }
}

TEST(Matcher, UuidFormat) {
  const std::string a = orvek::protocol::uuid_v4();
  const std::string b = orvek::protocol::uuid_v4();
  ASSERT_EQ(a.size(), 36U);
  EXPECT_NE(a, b);
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
  for (const std::size_t dash : {8U, 13U, 18U, 23U}) EXPECT_EQ(a[dash], '-');
  for (const char ch : a) EXPECT_TRUE(ch == '-' || (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'));
}

}  // namespace
}  // namespace orvek::regex
