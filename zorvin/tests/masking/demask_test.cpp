// Demasking and masked text export.
#include "demask_text.h"
#include "masking/masking.h"

#include <algorithm>
#include <map>
#include <random>

#include <sys/resource.h>

#include <gtest/gtest.h>

using zorvin::Json;
using zorvin::SidecarConfig;
namespace mk = zorvin::masking;

namespace {

std::string demask(const Json& payload) {
  auto r = mk::masking_demask(payload);
  EXPECT_TRUE(r.has_value()) << payload.dump();
  if (!r) return {};
  EXPECT_EQ((*r)["demasked_text"], (*r)["text"]);
  return (*r)["text"];
}

Json entry(Json original, Json replacement) {
  return {{"label", "X"}, {"original", original}, {"replacement", replacement}};
}

Json export_ok(const Json& payload, const SidecarConfig& config = SidecarConfig::defaults()) {
  auto r = mk::masking_export(config, payload);
  EXPECT_TRUE(r.has_value()) << (r ? std::string()
                                   : std::string(zorvin::code_word(r.error().code)) + ": " + r.error().message);
  return r ? *r : Json();
}

// Demasking's rule taken literally: each pair in turn, every occurrence
// left to right, never looking into what the pair itself inserted.
std::string literal(std::string text, const std::vector<mk::DemaskPair>& pairs) {
  for (const auto& p : pairs) {
    std::string out;
    std::size_t last = 0;
    for (std::size_t at = text.find(p.replacement); at != std::string::npos; at = text.find(p.replacement, last)) {
      out.append(text, last, at - last).append(p.original);
      last = at + p.replacement.size();
    }
    text = out.append(text, last, std::string::npos);
  }
  return text;
}

// Demasking with shared replacements, taken literally: a replacement that
// two entries give different originals is left in place in its turn (by
// length, after the other pairs of its length), and no later pair matches
// inside or across it.
std::string literal_with_kept(const std::string& text,
                              const std::vector<std::pair<std::string, std::string>>& entries) {
  std::map<std::string, std::string> first;
  std::vector<std::string> shared;
  for (const auto& [replacement, original] : entries) {
    auto [it, fresh] = first.emplace(replacement, original);
    if (!fresh && it->second != original && std::find(shared.begin(), shared.end(), replacement) == shared.end())
      shared.push_back(replacement);
  }
  struct Pair {
    std::string replacement, original;
    bool kept;
  };
  std::vector<Pair> pairs;
  for (const auto& [replacement, original] : entries) {
    if (!replacement.empty() && std::find(shared.begin(), shared.end(), replacement) == shared.end())
      pairs.push_back({replacement, original, false});
  }
  for (const std::string& r : shared) pairs.push_back({r, "", true});
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const Pair& a, const Pair& b) { return a.replacement.size() > b.replacement.size(); });
  std::vector<std::pair<std::string, bool>> pieces = {{text, false}};  // (text, left as it is)
  for (const Pair& p : pairs) {
    std::vector<std::pair<std::string, bool>> next;
    auto put = [&](std::string t, bool fixed) {
      if (!fixed && !next.empty() && !next.back().second) {
        next.back().first += t;
      } else if (fixed || !t.empty()) {
        next.emplace_back(std::move(t), fixed);
      }
    };
    for (const auto& [piece, fixed] : pieces) {
      if (fixed) {
        put(piece, true);
        continue;
      }
      std::size_t last = 0;
      for (std::size_t at = piece.find(p.replacement); at != std::string::npos; at = piece.find(p.replacement, last)) {
        put(piece.substr(last, at - last), false);
        put(p.kept ? p.replacement : p.original, p.kept);
        last = at + p.replacement.size();
      }
      put(piece.substr(last), false);
    }
    pieces = std::move(next);
  }
  std::string out;
  for (const auto& piece : pieces) out += piece.first;
  return out;
}

Json mapping_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  Json m = Json::array();
  for (const auto& [replacement, original] : entries) m.push_back(entry(original, replacement));
  return m;
}

}  // namespace

TEST(MaskingDemask, RestoresReplacements) {
  EXPECT_EQ(demask({{"masked_text", "Call [PERSON-1] at 0500"}, {"mapping", {entry("Ali", "[PERSON-1]")}}}),
            "Call Ali at 0500");
  // Longest replacement first, whatever the mapping order.
  EXPECT_EQ(demask({{"masked_text", "██████ ████"}, {"mapping", {entry("Abha", "████"), entry("Riyadh", "██████")}}}),
            "Riyadh Abha");
  EXPECT_EQ(demask({{"text", "[P-1], [P-1] and [P-1]"}, {"mapping", {entry("Omar", "[P-1]")}}}), "Omar, Omar and Omar");
  // [P-1] is not found inside [P-10]: the longer replacement goes first.
  EXPECT_EQ(demask({{"text", "[P-1] [P-10]"}, {"mapping", {entry("a", "[P-1]"), entry("b", "[P-10]")}}}), "a b");
  // Malformed entries are skipped; the others still apply.
  EXPECT_EQ(
      demask({{"text", "[A-1] [B-1] [C-1] [D-1]"},
              {"mapping",
               {Json{{"replacement", "[A-1]"}}, entry("b", 5), Json("[C-1]"), entry("d", "[D-1]"), entry("e", "")}}}),
      "[A-1] [B-1] [C-1] d");
  EXPECT_EQ(demask({{"text", "unchanged [X-1]"}}), "unchanged [X-1]");
  EXPECT_EQ(demask({{"text", "unchanged"}, {"mapping", Json::array()}}), "unchanged");
  EXPECT_EQ(demask({{"text", "unchanged"}, {"mapping", "nope"}}), "unchanged");
}

TEST(MaskingDemask, AReplacementSharedByTwoOriginalsStaysMasked) {
  // Blocks of equal length: an ID and a phone number masked alike.
  std::string masked;
  for (int i = 0; i < 10; ++i) masked += "\u2588";
  const Json mapping = {entry("1098765432", masked), entry("0501234567", masked), entry("Abha", "████"),
                        entry("1098765432", masked)};
  auto r = mk::masking_demask({{"text", "ID " + masked + " phone " + masked + " in ████"}, {"mapping", mapping}});
  ASSERT_TRUE(r.has_value());
  const std::string text = (*r)["text"];
  EXPECT_EQ(text, "ID " + masked + " phone " + masked + " in Abha");
  EXPECT_EQ(text.find("1098765432"), std::string::npos);
  EXPECT_EQ(text.find("0501234567"), std::string::npos);
  EXPECT_EQ((*r)["skipped"], 3);
  ASSERT_EQ((*r)["warnings"].size(), 1u);
  const std::string warning = (*r)["warnings"][0];
  EXPECT_NE(warning.find(masked), std::string::npos) << warning;
  EXPECT_EQ(warning.find("1098765432"), std::string::npos) << warning;

  // The same original twice is no conflict: every entry counts as applied.
  auto plain = mk::masking_demask(
      {{"text", "[P-1] [P-2]"}, {"mapping", {entry("Ali", "[P-1]"), entry("Ali", "[P-1]"), entry("Omar", "[P-2]")}}});
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, (Json{{"applied", 3},
                          {"demasked_text", "Ali Omar"},
                          {"not_found", 0},
                          {"not_found_labels", Json::object()},
                          {"skipped", 0},
                          {"text", "Ali Omar"}}));
}

TEST(MaskingDemask, TheAnswerCountsWhatItRestoredLeftAndCouldNotFind) {
  auto labelled = [](const char* original, const char* replacement, const char* label) {
    return Json{{"label", label}, {"original", original}, {"replacement", replacement}};
  };
  // A replacement cut from the text (a placeholder broken over a line end
  // in a re-imported file) is named by its label, never by its original.
  auto r = mk::masking_demask(
      {{"text", "[PERSON-1] called [رقم هاتف-\n2] and [EMAIL-1]"},
       {"mapping",
        {labelled("Ali", "[PERSON-1]", "PERSON"), labelled("0501234567", "[رقم هاتف-2]", "رقم هاتف"),
         labelled("0509999999", "[رقم هاتف-3]", "رقم هاتف"), labelled("a@b.c", "[EMAIL-1]", "EMAIL")}}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["text"], "Ali called [رقم هاتف-\n2] and a@b.c");
  EXPECT_EQ((*r)["applied"], 2);
  EXPECT_EQ((*r)["not_found"], 2);
  EXPECT_EQ((*r)["not_found_labels"], (Json{{"رقم هاتف", 2}}));
  EXPECT_EQ((*r)["skipped"], 0);
  EXPECT_FALSE(r->contains("warnings"));
  EXPECT_EQ(r->dump().find("0501234567"), std::string::npos);
}

TEST(MaskingDemask, BlocksThatRunTogetherStayMasked) {
  const std::string b2 = "██", b3 = "███", b5 = "█████";
  const Json mapping = {entry("12", b2), entry("345", b3)};
  struct Case {
    std::string text;
    std::string want;
    int skipped;
  } cases[] = {
      // Two values side by side: which comes first cannot be told.
      {"ID " + b5 + " end", "ID " + b5 + " end", 1},
      {"ID " + b2 + " " + b3 + " end", "ID 12 345 end", 0},
      // Two of one value side by side, and a run no value fits.
      {b2 + b2 + " " + b3 + " █", b2 + b2 + " 345 █", 1},
      {b3 + "x" + b2 + b3 + b3, "345x" + b2 + b3 + b3, 1},
  };
  for (const Case& c : cases) {
    auto r = mk::masking_demask({{"masked_text", c.text}, {"mapping", mapping}});
    ASSERT_TRUE(r.has_value()) << c.text;
    EXPECT_EQ((*r)["text"], c.want) << c.text;
    EXPECT_EQ((*r)["demasked_text"], c.want) << c.text;
    EXPECT_EQ((*r)["skipped"], c.skipped) << c.text;
    EXPECT_EQ(r->contains("warnings"), c.skipped > 0) << c.text;
  }
  // Blocks beside other replacements, with recorded places.
  Json spelled = entry("12", b2);
  spelled["places"] = {0, 1};
  spelled["spellings"] = {"1\u200b2"};
  auto r = mk::masking_demask({{"text", b2 + " [P-1] " + b2}, {"mapping", {spelled, entry("Ali", "[P-1]")}}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["text"], "12 Ali 1\u200b2");
  EXPECT_EQ((*r)["applied"], 2);
}

TEST(MaskingDemask, SharedBlocksStayMaskedWhateverTheOtherReplacements) {
  // Replacements made of digits (hash with preserve_length) or of the
  // characters a marker could use must neither move a shared block nor
  // restore one in another's place, also in a text that holds every
  // private-use character.
  std::string private_use;
  for (char32_t c = 0xE000; c <= 0xF8FF; ++c) {
    private_use += static_cast<char>(0xE0 | (c >> 12));
    private_use += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    private_use += static_cast<char>(0x80 | (c & 0x3F));
  }
  std::vector<std::pair<std::string, std::string>> many_shared;
  std::string many_text;
  for (int i = 0; i < 12; ++i) {
    const std::string block(static_cast<std::size_t>(3 * (i + 1)), '#');
    many_shared.insert(many_shared.end(), {{block, "a" + std::to_string(i)}, {block, "b" + std::to_string(i)}});
    many_text += block + " 1 ";
  }
  many_shared.push_back({"1", "one"});
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> entries;  // (replacement, original)
    std::string want;
    std::size_t skipped;
  };
  const std::vector<Case> cases = {
      {"a digit shorter than the block", "x ██ y", {{"██", "ab"}, {"██", "cd"}, {"0", "123456"}}, "x ██ y", 2},
      {"digits next to the block",
       "0██1 ██",
       {{"██", "ab"}, {"██", "cd"}, {"0", "zero"}, {"1", "one"}},
       "zero██one ██",
       2},
      {"every private-use character in the text",
       private_use + " ██ y",
       {{"██", "ab"}, {"██", "cd"}, {"y", "Z"}, {"\xEE\x80\x80", "P"}},
       "P" + private_use.substr(3) + " ██ Z",
       2},
      {"a longer replacement holding the block", "███ ██", {{"██", "ab"}, {"██", "cd"}, {"███", "abc"}}, "abc ██", 2},
      {"twelve shared blocks and a digit", many_text, many_shared, "", 24},
  };
  for (const Case& c : cases) {
    auto r = mk::masking_demask({{"masked_text", c.text}, {"mapping", mapping_of(c.entries)}});
    ASSERT_TRUE(r.has_value()) << c.name;
    const std::string want = c.want.empty() ? literal_with_kept(c.text, c.entries) : c.want;
    EXPECT_EQ((*r)["text"], want) << c.name;
    EXPECT_EQ((*r)["demasked_text"], want) << c.name;
    EXPECT_EQ((*r)["skipped"], c.skipped) << c.name;
  }
  EXPECT_NE(literal_with_kept(many_text, many_shared).find("### one ######"), std::string::npos);

  // Random mappings over a small alphabet, with shared replacements among
  // them, against the literal rule.
  std::mt19937 rng(29);
  auto word = [&](int max_len, const char* alphabet, int letters) {
    std::string w;
    const int len = 1 + static_cast<int>(rng() % static_cast<unsigned>(max_len));
    for (int i = 0; i < len; ++i) w.push_back(alphabet[rng() % static_cast<unsigned>(letters)]);
    return w;
  };
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::pair<std::string, std::string>> entries;
    const int count = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < count; ++i) entries.emplace_back(word(3, "ab01", 4), word(3, "ab01x", 5));
    if (rng() % 2) entries.emplace_back(entries[rng() % entries.size()].first, word(2, "yz", 2));
    std::string text;
    const int parts = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < parts; ++i) text += rng() % 2 ? entries[rng() % entries.size()].first : word(3, "ab01x", 5);
    auto r = mk::masking_demask({{"masked_text", text}, {"mapping", mapping_of(entries)}});
    ASSERT_TRUE(r.has_value()) << text;
    ASSERT_EQ((*r)["text"], literal_with_kept(text, entries)) << text << " " << mapping_of(entries).dump();
  }
}

TEST(MaskingDemask, PairsApplyInTurnToTheTextLeftByEarlierOnes) {
  // An original that holds a shorter replacement is demasked again by the
  // later pair; a pair never looks into what it inserted itself.
  EXPECT_EQ(demask({{"text", "[LONG-1]"}, {"mapping", {entry("see [S-1]", "[LONG-1]"), entry("x", "[S-1]")}}}),
            "see x");
  EXPECT_EQ(demask({{"text", "ab"}, {"mapping", {entry("abab", "ab")}}}), "abab");
  // A new occurrence formed across the edge of an inserted original.
  EXPECT_EQ(demask({{"text", "[LONG-1]-1]"}, {"mapping", {entry("[Q", "[LONG-1]"), entry("z", "[Q-1]")}}}), "z");
  EXPECT_EQ(
      demask({{"text", "[LONG-1]-1]"}, {"mapping", {entry("[Q", "[LONG-1]"), entry("z", "[Q-1]"), entry("w", "[Q")}}}),
      "z");
}

TEST(MaskingDemask, OnePassAgreesWithPairByPair) {
  // Small alphabets make overlaps, nested and boundary-crossing replacements
  // and originals that form new replacements common.
  std::mt19937 rng(11);
  auto word = [&](int max_len, const char* alphabet, int letters) {
    std::string w;
    int len = 1 + static_cast<int>(rng() % static_cast<unsigned>(max_len));
    for (int i = 0; i < len; ++i) w.push_back(alphabet[rng() % static_cast<unsigned>(letters)]);
    return w;
  };
  int one_pass = 0;
  for (int round = 0; round < 3000; ++round) {
    const bool tame = round % 2 == 0;  // bracketed replacements, plain originals: the one-pass case
    std::vector<std::string> store;
    int count = 1 + static_cast<int>(rng() % 5);
    for (int i = 0; i < count; ++i) {
      store.push_back(tame ? "[" + word(2, "ab", 2) + "]" : word(3, "ab[]", 4));
      store.push_back(rng() % 7 == 0 ? std::string() : word(3, tame ? "xy" : "abx[]", tame ? 2 : 5));
    }
    std::vector<mk::DemaskPair> pairs;
    for (int i = 0; i < count; ++i) pairs.push_back({store[2 * i], store[2 * i + 1]});
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.replacement.size() > b.replacement.size(); });
    std::string text;
    int parts = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < parts; ++i)
      text += rng() % 2 ? std::string(pairs[rng() % pairs.size()].replacement) : word(3, "ab[]x", 5);
    const std::string want = literal(text, pairs);
    ASSERT_EQ(mk::demask_pairwise(text, pairs), want) << text;
    if (auto once = mk::demask_in_one_pass(text, pairs)) {
      ++one_pass;
      ASSERT_EQ(*once, want) << text;
    }
    ASSERT_EQ(mk::demask_text(text, pairs), want) << text;
  }
  EXPECT_GT(one_pass, 1000);  // both ways were exercised
  EXPECT_LT(one_pass, 2900);
}

TEST(MaskingDemask, ManyReplacementsOfOneLengthAgreeWithPairByPair) {
  // Digests are many and of one length: their one pass has a search of its
  // own. Over two letters they overlap, and originals form them with what
  // stands beside.
  std::mt19937 rng(17);
  auto word = [&](std::size_t len, const char* alphabet) {
    std::string w;
    for (std::size_t i = 0; i < len; ++i) w.push_back(alphabet[rng() % 2]);
    return w;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> store;
    const std::size_t count = 64 + rng() % 32;
    for (std::size_t i = 0; i < count; ++i) {
      store.push_back(word(16, round % 3 ? "01" : "ab"));
      store.push_back(word(1 + rng() % 20, "ab"));
    }
    std::vector<mk::DemaskPair> pairs;
    for (std::size_t i = 0; i < count; ++i) pairs.push_back({store[2 * i], store[2 * i + 1]});
    std::string text;
    for (int i = 0; i < 40; ++i)
      text += rng() % 2 ? std::string(pairs[rng() % pairs.size()].replacement) : word(1 + rng() % 5, "ab0");
    ASSERT_EQ(mk::demask_text(text, pairs), literal(text, pairs)) << text;
  }
}

TEST(MaskingDemask, TwiceGivesTheSameTextTwice) {
  // Long results, so the copy is made in many stretches: pieces that cross
  // a stretch's end, an original longer than a stretch, a text ending in a
  // replacement or in plain text; and a case that goes pair by pair.
  const std::string long_original(40000, 'L');
  struct Case {
    const char* name;
    std::vector<mk::DemaskPair> pairs;
    std::string text;
  };
  std::string many;
  for (int i = 0; i < 20000; ++i) many += i % 3 ? "word [P-1] " : "[LONG-22] x";
  std::string spaced;
  for (int i = 0; i < 9; ++i) spaced += std::string(7000 + i, 's') + "[B-1]";
  const std::vector<Case> cases = {
      {"many short pieces", {{"[LONG-22]", "a longer value"}, {"[P-1]", "Ali"}}, many + "tail"},
      {"an original longer than a stretch", {{"[B-1]", long_original}}, spaced},
      {"ends in a replacement", {{"[B-1]", "b"}}, spaced},
      {"pair by pair", {{"[P-1]", "[Q-1]"}, {"[Q-1]", "Omar"}}, many},
  };
  for (const Case& c : cases) {
    const std::string want = literal(c.text, c.pairs);
    auto twice = mk::demask_text_twice(c.text, c.pairs);
    ASSERT_TRUE(twice.has_value()) << c.name;
    EXPECT_EQ(twice->first, want) << c.name;
    EXPECT_EQ(twice->second, want) << c.name;
    EXPECT_EQ(mk::demask_text(c.text, c.pairs), want) << c.name;
  }
  EXPECT_EQ(mk::demask_text_twice(std::string(300, 'y'), {}, 255), std::nullopt);
  EXPECT_EQ(mk::demask_text_twice("x [B-1]", {{"[B-1]", long_original}}, 1000), std::nullopt);
}

TEST(MaskingDemask, RoundTripsAMaskedDocument) {
  const std::string text =
      "المدعي محمد العتيبي رقم الهوية 1098765432 ضد شركة الأفق، محمد حاضر. Call Ali at ali@example.org";
  Json entities = {{{"text", "محمد العتيبي"}, {"label", "شخص"}},
                   {{"text", "محمد"}, {"label", "شخص"}},
                   {{"text", "1098765432"}, {"label", "هوية وطنية"}},
                   {{"text", "شركة الأفق"}, {"label", "شركة"}},
                   {{"text", "Ali"}, {"label", "PERSON"}},
                   {{"text", "ali@example.org"}, {"label", "EMAIL"}}};
  for (const char* strategy : {"placeholder", "synthetic", "hash"}) {
    auto masked =
        mk::masking_apply(SidecarConfig::defaults(), {{"text", text}, {"entities", entities}, {"strategy", strategy}});
    ASSERT_TRUE(masked.has_value());
    EXPECT_EQ((*masked)["masked_text"].get<std::string>().find("محمد"), std::string::npos);
    EXPECT_EQ(demask({{"masked_text", (*masked)["masked_text"]}, {"mapping", (*masked)["mapping"]}}), text) << strategy;
  }
}

TEST(MaskingDemask, RecordedPlacesGiveEachPlaceItsSpelling) {
  auto with_places = [](Json places, Json spellings) {
    Json e = entry("Ali", "[P-1]");
    e["places"] = std::move(places);
    e["spellings"] = std::move(spellings);
    return e;
  };
  const Json spelled = with_places({0, 1, 2}, {"A\u200bli", "ALI"});
  struct Case {
    const char* name;
    std::string text;
    Json mapping;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"one to one", "[P-1], [P-1] and [P-1]", {spelled}, "Ali, A\u200bli and ALI"},
      // One place cut from the text: which is which is unknown.
      {"fewer places found", "[P-1] and [P-1]", {spelled}, "Ali and Ali"},
      {"more places found", "[P-1] [P-1] [P-1] [P-1]", {spelled}, "Ali Ali Ali Ali"},
      {"a place past the spellings", "[P-1] [P-1]", {with_places({0, 2}, {"x"})}, "Ali Ali"},
      {"a place that is no number", "[P-1] [P-1]", {with_places({0, "1"}, {"x"})}, "Ali Ali"},
      {"a place below zero", "[P-1] [P-1]", {with_places({0, -1}, {"x"})}, "Ali Ali"},
      {"a spelling that is no text", "[P-1] [P-1]", {with_places({0, 1}, {5})}, "Ali Ali"},
      {"places without spellings", "[P-1] [P-1]", {with_places({0, 1}, nullptr)}, "Ali Ali"},
      // [QQ-1]'s original holds [P-1]: the pairs go one by one, and the
      // places still count what [P-1] finds in its turn.
      {"pair by pair", "[QQ-1] [P-1] [P-1]", {spelled, entry("x[P-1]", "[QQ-1]")}, "xAli A\u200bli ALI"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(demask({{"masked_text", c.text}, {"mapping", c.mapping}}), c.want) << c.name;
  }
}

TEST(MaskingDemask, ErrorsAndDisabledMasking) {
  for (const Json& payload :
       {Json(nullptr), Json::object(), Json{{"masked_text", ""}, {"text", "[P-1]"}},
        Json{{"masked_text", 5}, {"text", "[P-1]"}}, Json{{"text", ""}}, Json{{"masked_text", nullptr}}}) {
    auto r = mk::masking_demask(payload);
    ASSERT_FALSE(r.has_value()) << payload.dump();
    EXPECT_EQ(r.error().code, "EMPTY_TEXT");
    EXPECT_EQ(r.error().message, "no masked text provided");
  }
  // Demasking reads no configuration, so it works while masking is disabled;
  // the dispatcher test covers that through the real binary.
}

TEST(MaskingDemask, OutputStaysBounded) {
  // 24 entries "x" -> "xx", each working on the text left by the one before:
  // 2^24 bytes, made with memory in proportion to it.
  Json mapping = Json::array();
  for (int i = 0; i < 24; ++i) mapping.push_back(entry("xx", "x"));
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  auto r = mk::masking_demask({{"masked_text", "x"}, {"mapping", mapping}});
  ASSERT_TRUE(r.has_value());
  const std::string& text = (*r)["text"].get_ref<const std::string&>();
  EXPECT_EQ(text.size(), std::size_t{1} << 24);
  EXPECT_EQ(text.find_first_not_of('x'), std::string::npos);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 400 * 1024) << "KiB";  // the result twice, plus working copies

  // Over 256 MiB is refused, before the text is built: in one pass (one
  // replacement restored a thousand times) and pair by pair (with a limit).
  const std::string big(300000, 'o');
  std::string masked;
  for (int i = 0; i < 1000; ++i) masked += "[P-1] ";
  r = mk::masking_demask({{"masked_text", masked}, {"mapping", {entry(big, "[P-1]")}}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "OUTPUT_TOO_LARGE");
  EXPECT_EQ(r.error().message, "demasked text would exceed 268435456 bytes");
  // A chain that doubles the text thirty times is refused at its start,
  // not after building ever longer texts up to the limit.
  mapping = Json::array();
  for (int i = 0; i < 30; ++i) mapping.push_back(entry("xx", "x"));
  getrusage(RUSAGE_SELF, &before);
  r = mk::masking_demask({{"masked_text", std::string(1000, 'x')}, {"mapping", mapping}});
  getrusage(RUSAGE_SELF, &after);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "OUTPUT_TOO_LARGE");
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024) << "KiB";
  const std::vector<mk::DemaskPair> doubling(8, mk::DemaskPair{"x", "xx"});
  EXPECT_EQ(mk::demask_text("x", doubling, 256), std::string(256, 'x'));
  EXPECT_EQ(mk::demask_text("x", doubling, 255), std::nullopt);
  EXPECT_EQ(mk::demask_text(std::string(300, 'y'), {}, 255), std::nullopt);
}

TEST(MaskingExport, FormatsAndFreshMasking) {
  Json payload = {{"text", "Call Ali"}, {"entities", {{{"text", "Ali"}, {"label", "PERSON"}}}}, {"format", "TXT"}};
  Json data = export_ok(payload);
  EXPECT_EQ(data["format"], "txt");
  EXPECT_EQ(data["content"], "Call [PERSON-1]");
  EXPECT_EQ(data["mode"], "rebuild");
  EXPECT_EQ(data["path"], nullptr);
  EXPECT_EQ(data["mapping"], Json::parse(R"([{"label":"PERSON","original":"Ali","replacement":"[PERSON-1]"}])"));
  EXPECT_EQ(data["report"]["by_label"]["PERSON"], 1);

  payload.erase("format");
  data = export_ok(payload);
  EXPECT_EQ(data["format"], "json");
  Json content = Json::parse(data["content"].get<std::string>());
  EXPECT_EQ(content["masked_text"], "Call [PERSON-1]");
  EXPECT_EQ(content["entities"], Json::parse(R"([{"label":"PERSON","text":"Ali"}])"));
  EXPECT_EQ(content["masked_pages"][0]["page_number"], 1);
  EXPECT_EQ(content["report"], data["report"]);
  // Indented by two spaces, keys in byte order, no line feed at the end.
  const std::string text = data["content"];
  EXPECT_EQ(text.rfind("{\n  \"entities\": [\n    {\n      \"label\": \"PERSON\",", 0), 0u) << text;
  EXPECT_NE(text.back(), '\n');

  payload["format"] = "csv";
  data = export_ok(payload);
  EXPECT_EQ(data["format"], "csv");
  EXPECT_TRUE(Json::parse(data["content"].get<std::string>()).is_object());

  for (const char* format : {"PDF", "docx"}) {
    payload["format"] = format;
    auto r = mk::masking_export(SidecarConfig::defaults(), payload);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, "NOT_IMPLEMENTED");
    EXPECT_NE(r.error().message.find(std::string("'") + (format[0] == 'P' ? "pdf" : "docx") + "'"), std::string::npos);
    EXPECT_NE(r.error().message.find("txt and json only"), std::string::npos);
  }

  SidecarConfig disabled = SidecarConfig::defaults();
  disabled.masking.enabled = false;
  payload["format"] = "txt";
  auto r = mk::masking_export(disabled, payload);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "MASKING_DISABLED");
  payload["strategy"] = "vault";
  r = mk::masking_export(SidecarConfig::defaults(), payload);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "UNKNOWN_STRATEGY");
  // Masked text alone, without a report: it is masked as the page text.
  data = export_ok({{"masked_text", "Ali"}, {"entities", {{{"text", "Ali"}, {"label", "P"}}}}, {"format", "txt"}});
  EXPECT_EQ(data["content"], "[P-1]");
}

TEST(MaskingExport, TheFileNameIsMaskedInTheJsonContent) {
  const std::string name = "عقد فيصل بن سعود الدوسري Faisal Al-Dosari.docx";
  const Json entities = {{{"text", "فيصل بن سعود الدوسري"}, {"label", "شخص"}},
                         {{"text", "فيصل"}, {"label", "شخص"}},
                         {{"text", "Faisal Al-Dosari"}, {"label", "PERSON"}}};
  const Json fresh = {{"text", "الطرف الأول فيصل بن سعود الدوسري (Faisal Al-Dosari)، وفيصل حاضر"},
                      {"entities", entities},
                      {"filename", name},
                      {"format", "json"}};
  const Json data = export_ok(fresh);
  const Json content = Json::parse(data["content"].get<std::string>());
  // The longest value takes its place before the shorter one inside it.
  EXPECT_EQ(content["report"]["filename"], "عقد [شخص-1] [PERSON-1].docx");
  // Passed back as a masked result, the name is masked the same way.
  Json reused = data;
  reused["masked_text"] = content["masked_text"];
  reused["report"]["filename"] = name;
  reused["format"] = "json";
  const Json again = Json::parse(export_ok(reused)["content"].get<std::string>());
  EXPECT_EQ(again["report"]["filename"], "عقد [شخص-1] [PERSON-1].docx");
  // A name holding no value, or one that is not a text, stays as it is.
  for (const Json& other : {Json("plain.txt"), Json(7), Json(nullptr)}) {
    Json payload = fresh;
    payload["filename"] = other;
    EXPECT_EQ(Json::parse(export_ok(payload)["content"].get<std::string>())["report"]["filename"], other);
  }
}

TEST(MaskingExport, AFileNameIsReadAsWords) {
  // `_`, `-`, `.` and runs of blanks part the words; letter case does not
  // count; the marks between the words go with the value they stand in.
  struct Case {
    const char* name;
    const char* masked;
  } cases[] = {
      {"Faisal_Al-Dosari_1098765439.docx", "[PERSON-1]_[NATIONAL_ID-1].docx"},
      {"محمد_بن_سعود.docx", "[شخص-1].docx"},
      {"محمد-بن-سعود.docx", "[شخص-1].docx"},
      {"FAISAL AL-DOSARI.pdf", "[PERSON-1].pdf"},
      {"Faisal  Al-Dosari.pdf", "[PERSON-1].pdf"},
      {"عقد_محمد.بن.سعود_1098765439.txt", "عقد_[شخص-1]_[NATIONAL_ID-1].txt"},
      {"Faisal.txt", "Faisal.txt"},
  };
  const Json entities = {{{"text", "Faisal Al-Dosari"}, {"label", "PERSON"}},
                         {{"text", "محمد بن سعود"}, {"label", "شخص"}},
                         {{"text", "1098765439"}, {"label", "NATIONAL_ID"}}};
  for (const Case& c : cases) {
    const Json data = export_ok({{"text", "Faisal Al-Dosari، محمد بن سعود، 1098765439"},
                                 {"entities", entities},
                                 {"filename", c.name},
                                 {"format", "json"}});
    EXPECT_EQ(Json::parse(data["content"].get<std::string>())["report"]["filename"], c.masked) << c.name;
  }
}

TEST(MaskingExport, ReusesAMaskedResult) {
  SidecarConfig disabled = SidecarConfig::defaults();
  disabled.masking.enabled = false;
  auto masked = mk::masking_apply(SidecarConfig::defaults(),
                                  {{"text", "Call Ali"}, {"entities", {{{"text", "Ali"}, {"label", "P"}}}}});
  ASSERT_TRUE(masked.has_value());
  // Passed back unchanged: not masked again, works while masking is disabled,
  // and exports `entities` (absent here), not `entities_applied`.
  Json data = export_ok(*masked, disabled);
  Json content = Json::parse(data["content"].get<std::string>());
  EXPECT_EQ(content["entities"], Json::array());
  EXPECT_EQ(content["masked_text"], "Call [P-1]");
  EXPECT_EQ(content["masked_pages"], (*masked)["masked_pages"]);
  EXPECT_EQ(data["mapping"], (*masked)["mapping"]);
  EXPECT_EQ(data["report"], (*masked)["report"]);

  data =
      export_ok({{"masked_text", "m"}, {"report", {{"k", 1}}}, {"pages", {{{"page_number", 3}}}}, {"entities", {1, 2}}},
                disabled);
  content = Json::parse(data["content"].get<std::string>());
  EXPECT_EQ(content["masked_pages"], Json::parse(R"([{"page_number":3}])"));
  EXPECT_EQ(content["entities"], Json::parse("[1,2]"));
  EXPECT_EQ(content["mapping"], Json::array());
  EXPECT_EQ(data["mapping"], Json::array());
  EXPECT_EQ(data["report"], Json::parse(R"({"k":1})"));

  // Numbers and strings are written as on the protocol line, inside the indented layout.
  data = export_ok({{"masked_text", "a\"b\\c\n\x01"},
                    {"report", {{"small", 0.00001}, {"big", 1e20}, {"whole", 2.0}, {"empty", Json::object()}}},
                    {"entities", {{{"confidence", 0.4000000059604645}, {"tags", Json::array()}}}}},
                   disabled);
  EXPECT_EQ(data["content"],
            "{\n"
            "  \"entities\": [\n"
            "    {\n"
            "      \"confidence\": 0.4000000059604645,\n"
            "      \"tags\": []\n"
            "    }\n"
            "  ],\n"
            "  \"mapping\": [],\n"
            "  \"masked_pages\": [],\n"
            "  \"masked_text\": \"a\\\"b\\\\c\\n\\u0001\",\n"
            "  \"report\": {\n"
            "    \"big\": 1e20,\n"
            "    \"empty\": {},\n"
            "    \"small\": 0.00001,\n"
            "    \"whole\": 2.0\n"
            "  }\n"
            "}");

  data = export_ok({{"masked_text", 42}, {"report", nullptr}, {"format", "txt"}}, disabled);
  EXPECT_EQ(data["content"], "");
  EXPECT_EQ(data["report"], nullptr);
  data = export_ok({{"masked_text", 42}, {"report", nullptr}}, disabled);
  content = Json::parse(data["content"].get<std::string>());
  EXPECT_EQ(content["masked_text"], "");
  EXPECT_EQ(content["masked_pages"], Json::array());
  EXPECT_EQ(content["report"], nullptr);
}
