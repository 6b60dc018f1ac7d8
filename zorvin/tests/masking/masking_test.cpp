// Masking: needles, spans, numbering, strategies, mapping and the report.
#include "masking/masking.h"
#include "masking_kit.h"
#include "spacing.h"
#include "text_set.h"

#include <map>
#include <random>
#include <tuple>

#include <sys/resource.h>

#include <gtest/gtest.h>

using zorvin::Json;
using zorvin::SidecarConfig;
using zorvin::masking::testing::apply_ok;
using zorvin::masking::testing::entity;
using zorvin::masking::testing::pages;
namespace mk = zorvin::masking;

TEST(TextSet, NumbersTextsInTheOrderFirstInserted) {
  // Many short texts over few letters: repeats, texts that share prefixes,
  // the empty text, and a table that grows well past its first size.
  std::mt19937 rng(5);
  std::vector<std::string> store;
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    const int len = static_cast<int>(rng() % 6);
    for (int j = 0; j < len; ++j) s.push_back("ab\xD8 "[rng() % 4]);
    store.push_back(s);
  }
  mk::TextSet set(4);
  std::map<std::string, std::uint32_t> want;
  for (const std::string& s : store) {
    auto [it, fresh] = want.emplace(s, static_cast<std::uint32_t>(want.size()));
    ASSERT_EQ(set.insert(s), std::make_pair(it->second, fresh)) << s;
  }
  ASSERT_EQ(set.size(), want.size());
  for (const auto& [text, id] : want) {
    ASSERT_EQ(set.find(text), id);
    ASSERT_EQ(set.text(id), text);
  }
  EXPECT_EQ(set.find("abababab"), std::nullopt);
}

TEST(TextSet, InsertEachIsInsertInTurn) {
  // Hashing ahead must not change what each insert gives, also while the
  // table grows under it; empty texts are passed over.
  std::mt19937 rng(6);
  std::vector<std::string> store;
  for (int i = 0; i < 5000; ++i) {
    std::string s;
    const int len = static_cast<int>(rng() % 4);
    for (int j = 0; j < len; ++j) s.push_back("ab\xD8"[rng() % 3]);
    store.push_back(s);
  }
  for (std::size_t count : {std::size_t{0}, std::size_t{3}, store.size()}) {
    mk::TextSet one_by_one(2);
    std::vector<std::tuple<std::size_t, std::uint32_t, bool>> want;
    for (std::size_t i = 0; i < count; ++i) {
      if (store[i].empty()) continue;
      const auto [id, fresh] = one_by_one.insert(store[i]);
      want.emplace_back(i, id, fresh);
    }
    mk::TextSet set(2);
    std::vector<std::tuple<std::size_t, std::uint32_t, bool>> got;
    set.insert_each(
        count, [&](std::size_t i) { return std::string_view(store[i]); },
        [&](std::size_t i, std::uint32_t id, bool fresh) { got.emplace_back(i, id, fresh); });
    ASSERT_EQ(got, want) << count;
    ASSERT_EQ(set.size(), one_by_one.size());
  }
}

TEST(MaskingApply, PlaceholderBasics) {
  Json e = entity("Ali", "PERSON", {{"id", "e1"}});
  Json data = apply_ok({{"text", "Call Ali at 0500"}, {"entities", {e}}, {"strategy", "placeholder"}});
  EXPECT_EQ(data["masked_text"], "Call [PERSON-1] at 0500");
  EXPECT_EQ(data["masked_pages"], Json::parse(R"([{"page_number":1,"text":"Call [PERSON-1] at 0500"}])"));
  EXPECT_EQ(data["mapping"], Json::parse(R"([{"label":"PERSON","original":"Ali","replacement":"[PERSON-1]"}])"));
  EXPECT_EQ(data["entities_applied"], Json::array({e}));
  const Json& report = data["report"];
  EXPECT_EQ(report["by_label"], Json::parse(R"({"PERSON":1})"));
  EXPECT_EQ(report["accepted"], 1);
  EXPECT_EQ(report["rejected"], 0);
  EXPECT_EQ(report["entity_total"], 1);
  EXPECT_EQ(report["strategy"], "placeholder");
  EXPECT_EQ(report["document_id"], nullptr);
  EXPECT_EQ(report["filename"], nullptr);
  const Json& stats = data["stats"];
  EXPECT_EQ(stats["entities_applied"], 1);
  EXPECT_EQ(stats["entities_skipped"], 0);
  EXPECT_EQ(stats["mapping_conflicts"], 0);
  EXPECT_EQ(stats["pages"], 1);
  EXPECT_TRUE(stats["duration_ms"].is_number_float());
}

TEST(MaskingApply, NumberingFollowsTheDocument) {
  // Same value three times: one number, one entry, three applications.
  Json data = apply_ok({{"pages", pages({{1, "Ali and Ali"}, {2, "Ali"}})}, {"entities", {entity("Ali", "PERSON")}}});
  EXPECT_EQ(data["masked_text"], "[PERSON-1] and [PERSON-1]\n\n[PERSON-1]");
  EXPECT_EQ(data["mapping"].size(), 1u);
  EXPECT_EQ(data["entities_applied"].size(), 3u);
  EXPECT_EQ(data["report"]["by_label"]["PERSON"], 3);
  // Asked without the list: the same masking, its count only.
  Json unlisted = apply_ok({{"pages", pages({{1, "Ali and Ali"}, {2, "Ali"}})},
                            {"entities", {entity("Ali", "PERSON")}},
                            {"entities_applied", false}});
  EXPECT_FALSE(unlisted.contains("entities_applied"));
  EXPECT_EQ(unlisted["stats"]["entities_applied"], 3);
  for (const char* key : {"masked_pages", "masked_text", "mapping", "report"})
    EXPECT_EQ(unlisted[key], data[key]) << key;

  // Listed in the opposite order of their places: the first in the text is 1.
  data = apply_ok({{"text", "Omar met Sara"}, {"entities", {entity("Sara", "PERSON"), entity("Omar", "PERSON")}}});
  EXPECT_EQ(data["masked_text"], "[PERSON-1] met [PERSON-2]");

  // Pages given as 2, 1: output keeps that order, numbers follow page numbers.
  data = apply_ok({{"pages", pages({{2, "Sara"}, {1, "Omar"}})},
                   {"entities", {entity("Sara", "PERSON"), entity("Omar", "PERSON")}}});
  EXPECT_EQ(data["masked_pages"][0], Json::parse(R"({"page_number":2,"text":"[PERSON-2]"})"));
  EXPECT_EQ(data["masked_pages"][1]["text"], "[PERSON-1]");

  // Labels differing in case share one sequence and keep their own case.
  data = apply_ok({{"text", "Omar, Sara"}, {"entities", {entity("Omar", "person"), entity("Sara", " PERSON")}}});
  EXPECT_EQ(data["masked_text"], "[person-1], [PERSON-2]");
  EXPECT_EQ(data["report"]["by_label"], Json::parse(R"({" PERSON":1,"person":1})"));

  // Arabic values, numbered per label.
  data = apply_ok({{"text", "المدعي محمد ضد خالد، هاتف 0501234567"},
                   {"entities", {entity("خالد", "شخص"), entity("محمد", "شخص"), entity("0501234567", "رقم هاتف")}}});
  EXPECT_EQ(data["masked_text"], "المدعي [شخص-1] ضد [شخص-2]، هاتف [رقم هاتف-1]");
}

TEST(MaskingApply, LongestFirstAndSpanChoice) {
  Json data = apply_ok(
      {{"text", "Mohammed Ali met Ali"}, {"entities", {entity("Ali", "PERSON"), entity("Mohammed Ali", "PERSON")}}});
  EXPECT_EQ(data["masked_text"], "[PERSON-1] met [PERSON-2]");
  EXPECT_EQ(data["entities_applied"].size(), 2u);

  // Same text under two labels: the first listed names every replacement.
  data = apply_ok({{"text", "Riyadh"}, {"entities", {entity(" Riyadh ", "CITY"), entity("Riyadh", "ORG")}}});
  EXPECT_EQ(data["masked_text"], "[CITY-1]");
  EXPECT_EQ(data["mapping"][0]["label"], "CITY");

  // Offsets pick the second of two overlapping places; the search's match
  // at 0 then overlaps it and is skipped.
  data = apply_ok({{"text", "aaa"}, {"entities", {entity("aa", "X", {{"start", 1}, {"end", 3}})}}});
  EXPECT_EQ(data["masked_text"], "a[X-1]");
  data = apply_ok({{"text", "aaaa"}, {"entities", {entity("aa", "X")}}});
  EXPECT_EQ(data["masked_text"], "[X-1][X-1]");

  // Character offsets (Arabic before the entity) and byte offsets select the
  // same place; offsets pointing elsewhere are ignored and the search still finds it.
  const std::string page = "رقم Ali Ali";  // "رقم " is 4 characters, 7 bytes
  for (auto [s, e] : {std::pair{4, 7}, {7, 10}}) {
    data = apply_ok({{"text", page}, {"entities", {entity("Ali", "P", {{"start", s}, {"end", e}})}}});
    EXPECT_EQ(data["masked_text"], "رقم [P-1] [P-1]");
  }
  data = apply_ok({{"text", "x Ali"}, {"entities", {entity("Ali", "P", {{"start", 0}, {"end", 3}})}}});
  EXPECT_EQ(data["masked_text"], "x [P-1]");
  // Offsets past the end, reversed, negative, fractional or splitting a character are no candidate.
  for (const Json& off :
       {Json{{"start", 90}, {"end", 93}}, Json{{"start", 3}, {"end", 0}}, Json{{"start", -4}, {"end", 7}},
        Json{{"start", 4.0}, {"end", 7}}, Json{{"start", 1}, {"end", 4}}}) {
    data = apply_ok({{"text", page}, {"entities", {entity("Ali", "P", off)}}});
    EXPECT_EQ(data["masked_text"], "رقم [P-1] [P-1]") << off.dump();
  }

  // Every page holding the text is masked, whatever the entity's own page;
  // a text found nowhere is skipped; blank texts are neither.
  data = apply_ok(
      {{"pages", pages({{1, "Ali"}, {1, "x Ali"}})},
       {"entities", {entity("Ali", "P", {{"page", 2}}), entity("Zed", "P"), entity("  ", "P"), entity("", "P")}}});
  EXPECT_EQ(data["masked_text"], "[P-1]\n\nx [P-1]");
  EXPECT_EQ(data["stats"]["entities_skipped"], 1);
  EXPECT_EQ(data["stats"]["entities_applied"], 2);
  EXPECT_EQ(data["report"]["accepted"], 4);
}

// Character offsets far into long pages, whose characters are counted a block
// of bytes at a time where the text allows it and one by one elsewhere (three-
// and four-byte characters, malformed bytes counting one character per
// maximal subpart). The offsets name the second "aa" of "aaa", which the
// search alone would not choose, so a wrong position shows; the text goes on
// after it, so positions are also found back from the walk's marks.
TEST(MaskingApply, CharacterOffsetsOnLongPages) {
  struct Piece {
    const char* bytes;
    int chars;
  };
  const std::vector<std::vector<Piece>> prefixes = {
      {{"\xD9\x85", 1}},                    // Arabic only
      {{"a", 1}, {"\xD9\x85\xD8\xAD", 2}},  // odd start: leads at the last byte of blocks
      {{"\xD9\x85", 1}, {"\xE2\x96\x88", 1}, {"\xF0\x9F\x98\x80", 1}, {" ", 1}},
      {{"\xD8", 1}, {"\xD9\x85", 1}, {"\x80", 1}, {"\xE0\x80", 2}, {"\xC1", 1}, {"\xED\xA0", 2}, {"x", 1}},
      // A lead without its continuation, every 17 bytes: also as the last
      // byte of a block that is otherwise Arabic.
      {{"\xD9\x85\xD9\x85\xD9\x85\xD9\x85\xD9\x85\xD9\x85\xD9\x85", 7}, {"\xD8", 1}, {"xy", 2}},
  };
  for (std::size_t row = 0; row < prefixes.size(); ++row) {
    for (int repeat : {9, 40}) {  // long enough that the byte offsets fall inside the prefix
      std::string prefix;
      int chars = 0;
      for (int r = 0; r < repeat; ++r) {
        for (const Piece& piece : prefixes[row]) {
          prefix += piece.bytes;
          chars += piece.chars;
        }
      }
      // "bbb" is longer, so its offsets are read first and the walk passes
      // "aa" before that one is looked up.
      const int b = 2 * chars + 3 + 1;
      Json data = apply_ok({{"text", prefix + "aaa" + prefix + "bbbb"},
                            {"entities",
                             {entity("aa", "X", {{"start", chars + 1}, {"end", chars + 3}}),
                              entity("bbb", "Y", {{"start", b}, {"end", b + 3}})}}});
      EXPECT_EQ(data["masked_text"].get<std::string>(), prefix + "a[X-1]" + prefix + "b[Y-1]")
          << "row " << row << " x" << repeat;
    }
  }
}

TEST(MaskingApply, StatusesAndEntityFallbacks) {
  Json data = apply_ok({{"text", "a b c d e"},
                        {"entities",
                         {entity("a", "X", {{"status", "Rejected"}}), entity("b", "X", {{"status", "REJECTED"}}),
                          entity("c", "X", {{"status", "pending"}}), entity("d", "X", {{"status", 3}}),
                          Json{{"text", "e"}, {"label", 5}}, Json("e"), Json(nullptr)}}});
  EXPECT_EQ(data["masked_text"], "a b [X-1] [X-2] [REDACTED-1]");
  EXPECT_EQ(data["report"]["accepted"], 5);
  EXPECT_EQ(data["report"]["rejected"], 2);
  EXPECT_EQ(data["report"]["entity_total"], 7);
  EXPECT_EQ(data["report"]["by_label"]["REDACTED"], 1);
}

TEST(MaskingApply, Strategies) {
  Json ali = entity("Ali", "PERSON");
  Json data = apply_ok({{"text", "Ali"}, {"entities", {ali}}, {"strategy", "hash"}});
  std::string h = data["masked_text"];
  ASSERT_EQ(h.size(), 64u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
  data = apply_ok({{"text", "Ali"}, {"entities", {ali}}, {"strategy", "HASH"}, {"preserve_length", true}});
  EXPECT_EQ(data["masked_text"], h.substr(0, 3));
  const std::string hundred(100, 'z');
  data = apply_ok({{"text", hundred},
                   {"entities", {entity(hundred.c_str(), "X")}},
                   {"strategy", "hash"},
                   {"preserve_length", true}});
  std::string long_hash = data["masked_text"];
  ASSERT_EQ(long_hash.size(), 100u);
  EXPECT_EQ(long_hash.substr(64), long_hash.substr(0, 36));
  // A keyed digest: not the bare SHA-256 of "abc" (see hash_key_test.cpp).
  data = apply_ok({{"text", "abc"}, {"entities", {entity("abc", "X")}}, {"strategy", "hash"}});
  EXPECT_NE(data["masked_text"], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  data = apply_ok({{"text", "عبير Abha"}, {"entities", {entity("عبير", "P")}}, {"strategy", "BlackBox"}});
  EXPECT_EQ(data["masked_text"], "████ Abha");
  EXPECT_EQ(data["report"]["strategy"], "blackbox");
  data = apply_ok({{"text", "Ali"}, {"entities", {ali}}, {"strategy", "synthetic"}});
  EXPECT_EQ(data["masked_text"], "[PERSON-SYN-1]");

  // Unknown strategies fail only when something is to be replaced.
  auto r =
      mk::masking_apply(SidecarConfig::defaults(), {{"text", "Ali"}, {"entities", {ali}}, {"strategy", " blackbox"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "UNKNOWN_STRATEGY");
  EXPECT_EQ(r.error().message, "unknown masking strategy:  blackbox");
  data = apply_ok({{"text", "nobody here"}, {"entities", {ali}}, {"strategy", "Vault"}});
  EXPECT_EQ(data["masked_text"], "nobody here");
  EXPECT_EQ(data["report"]["strategy"], "vault");

  // The configuration's defaults apply when the payload has none (or wrong types).
  SidecarConfig config = SidecarConfig::defaults();
  config.masking.default_strategy = "Synthetic";
  config.masking.placeholder = "[MASK]";
  data = apply_ok({{"text", "Ali"}, {"entities", {ali}}, {"strategy", 5}, {"placeholder", nullptr}}, config);
  EXPECT_EQ(data["masked_text"], "[MASK-SYN-1]");
}

TEST(MaskingApply, SharedReplacementsKeepAnEntryPerValue) {
  // Different values behind one replacement each keep their own entry (so
  // demasking can see the replacement is shared), and count as conflicts.
  Json data = apply_ok({{"pages", pages({{1, "Ali"}, {2, "x 0500 Ali"}})},
                        {"entities", {entity("Ali", "PERSON"), entity("0500", "PHONE")}},
                        {"placeholder", "[MASK]"}});
  EXPECT_EQ(data["masked_text"], "[MASK-1]\n\nx [MASK-1] [MASK-1]");
  EXPECT_EQ(data["mapping"], Json::parse(R"([
      {"label":"PERSON","original":"Ali","replacement":"[MASK-1]"},
      {"label":"PHONE","original":"0500","replacement":"[MASK-1]"}])"));
  EXPECT_EQ(data["stats"]["mapping_conflicts"], 1);

  // Blocks of equal length: an ID and a phone number. Demasking leaves both
  // masked, counts them and warns, and never puts one in the other's place.
  data = apply_ok({{"text", "ID 1098765439 phone 0559876543"},
                   {"entities", {entity("1098765439", "ID"), entity("0559876543", "PHONE")}},
                   {"strategy", "blackbox"}});
  const std::string block = "██████████";
  EXPECT_EQ(data["masked_text"], "ID " + block + " phone " + block);
  ASSERT_EQ(data["mapping"].size(), 2u);
  EXPECT_EQ(data["stats"]["mapping_conflicts"], 1);
  auto back = mk::masking_demask({{"masked_text", data["masked_text"]}, {"mapping", data["mapping"]}});
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ((*back)["text"], "ID " + block + " phone " + block);
  EXPECT_EQ((*back)["skipped"], 2);
  EXPECT_EQ((*back)["warnings"].size(), 1u);
}

TEST(MaskingApply, AnOutputOverTheLimitIsRefusedBeforeItIsBuilt) {
  // 200,000 short values, each replaced by a placeholder of 1,400 bytes:
  // 280 MB of masked text, refused from the replacements' lengths.
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "a ";
  const std::string label(1400, 'L');
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  auto r =
      mk::masking_apply(SidecarConfig::defaults(), {{"text", text}, {"entities", {{{"text", "a"}, {"label", label}}}}});
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "OUTPUT_TOO_LARGE");
  EXPECT_EQ(r.error().message, "masked text would exceed 268435456 bytes");
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB";

  // Short placeholders, but a record of 2,000 bytes copied for each of the
  // 200,000 spans into entities_applied: refused as well.
  r = mk::masking_apply(
      SidecarConfig::defaults(),
      {{"text", text}, {"entities", {{{"text", "a"}, {"label", "P"}, {"note", std::string(2000, 'n')}}}}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "OUTPUT_TOO_LARGE");
  EXPECT_EQ(r.error().message, "entities_applied would exceed 268435456 bytes");
  // Without the list nothing is copied, and the masking goes on.
  r = mk::masking_apply(SidecarConfig::defaults(),
                        {{"text", text},
                         {"entities_applied", false},
                         {"entities", {{{"text", "a"}, {"label", "P"}, {"note", std::string(2000, 'n')}}}}});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ((*r)["stats"]["entities_applied"], 200'000);
  // The same record over a few spans is masked.
  EXPECT_EQ(
      apply_ok({{"text", "a b a"},
                {"entities",
                 {{{"text", "a"}, {"label", "P"}, {"note", std::string(2000, 'n')}}}}})["stats"]["entities_applied"],
      2);
}

TEST(MaskingApply, PlaceholderBase) {
  struct Case {
    const char* label;
    const char* placeholder;
    const char* base;
  } cases[] = {
      {"PERSON", "", "PERSON"},         {" PERSON ", "[REDACTED]", "PERSON"},
      {"  ", "[REDACTED]", "REDACTED"}, {"PERSON", " [REDACTED] ", "REDACTED"},
      {"PERSON", "[]", "REDACTED"},     {"PERSON", "MASK", "MASK"},
      {"PERSON", " [ X ] ", " X "},     {"PERSON", "[", "["},
      {"PERSON", "\u00A0", "REDACTED"},
  };
  for (const auto& c : cases) EXPECT_EQ(mk::placeholder_base(c.label, c.placeholder), c.base) << c.placeholder;
}

TEST(MaskingApply, PagesAndTexts) {
  Json data = apply_ok({{"pages", pages({{1, ""}, {2, "Ali"}})}, {"entities", {entity("Ali", "P")}}});
  EXPECT_EQ(data["masked_text"], "\n\n[P-1]");
  EXPECT_EQ(data["masked_pages"].size(), 2u);
  data = apply_ok({{"pages", Json::array()}, {"text", "Ali"}, {"entities", {entity("Ali", "P")}}});
  EXPECT_EQ(data["masked_pages"], Json::parse(R"([{"page_number":1,"text":"[P-1]"}])"));
  data =
      apply_ok({{"masked_text", "Ali"}, {"entities", {entity("Ali", "P")}}, {"document_id", 9}, {"filename", "f.txt"}});
  EXPECT_EQ(data["masked_text"], "[P-1]");
  EXPECT_EQ(data["report"]["document_id"], 9);
  EXPECT_EQ(data["report"]["filename"], "f.txt");
  // Repeated and missing page numbers: each page keeps its own spans.
  Json odd =
      Json::array({Json{{"text", "Ali"}}, Json{{"page_number", 1}, {"text", "x Ali"}},
                   Json{{"page_number", -3}, {"text", "Ali!"}}, Json{{"page_number", 4294967297ull}, {"text", 7}}});
  data = apply_ok({{"pages", odd}, {"entities", {entity("Ali", "P")}}});
  EXPECT_EQ(data["masked_pages"], Json::parse(R"([{"page_number":1,"text":"[P-1]"},{"page_number":1,"text":"x [P-1]"},
            {"page_number":1,"text":"[P-1]!"},{"page_number":1,"text":""}])"));
  data = apply_ok({{"text", "no entities"}});
  EXPECT_EQ(data["masked_text"], "no entities");
  EXPECT_EQ(data["mapping"], Json::array());
  EXPECT_EQ(data["report"]["by_label"], Json::object());

  for (const Json& payload : {Json(nullptr), Json::object(), Json{{"pages", pages({{1, ""}})}, {"text", "Ali"}},
                              Json{{"text", nullptr}, {"masked_text", "Ali"}}, Json{{"text", ""}}, Json("Ali")}) {
    auto r = mk::masking_apply(SidecarConfig::defaults(), payload);
    ASSERT_FALSE(r.has_value()) << payload.dump();
    EXPECT_EQ(r.error().code, "EMPTY_TEXT");
    EXPECT_EQ(r.error().message, "no page text provided for masking");
  }
}

TEST(MaskingApply, DisabledInfoAndHealth) {
  SidecarConfig config = SidecarConfig::defaults();
  config.masking.enabled = false;
  auto r = mk::masking_apply(config, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "MASKING_DISABLED");
  EXPECT_EQ(r.error().message, "masking is disabled in configuration");
  EXPECT_EQ(mk::info(config),
            Json::parse(R"({"default_strategy":"placeholder","enabled":false,"host_formats":["pdf","docx"],
    "inplace_formats":[],"note":"pdf/docx export is host-side (phase 03b) when zorvin.masking=native",
    "placeholder":"[REDACTED]","preserve_length":false,"supported_formats":["txt","json"],
    "supported_strategies":["blackbox","placeholder","hash","synthetic"],"timeout_seconds":120})"));
  EXPECT_EQ(mk::health(config), Json::parse(R"({"default_strategy":"placeholder","enabled":false,"ready":true})"));
}

TEST(FlexibleMatcher, MatchesAcrossAnyWhiteSpaceLikeItsOwnSearch) {
  // Reference: a left-to-right search where each blank of the needle stands
  // for one or more white-space characters of the text ("\n", "\t", " " here).
  // White space here: blank, line feed, tab and the no-break space (2 bytes).
  auto space = [](std::string_view t, std::size_t i) -> std::size_t {
    if (i >= t.size()) return 0;
    if (t[i] == ' ' || t[i] == '\n' || t[i] == '\t') return 1;
    return t.substr(i, 2) == "\u00A0" ? 2 : 0;
  };
  auto flexible_at = [&](std::string_view text, std::size_t at, std::string_view needle) -> std::size_t {
    std::size_t i = at;
    for (std::size_t j = 0; j < needle.size();) {
      if (space(needle, j)) {
        if (!space(text, i)) return 0;
        while (std::size_t n = space(needle, j)) j += n;
        while (std::size_t n = space(text, i)) i += n;
      } else {
        if (i >= text.size() || text[i] != needle[j]) return 0;
        ++i;
        ++j;
      }
    }
    return i;
  };
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> store;
    int count = 1 + static_cast<int>(rng() % 5);
    for (int i = 0; i < count; ++i) {
      std::string s(1, "ab"[rng() % 2]);
      int words = static_cast<int>(rng() % 3);
      // Every third round a needle may hold a line break or two blanks.
      for (int w = 0; w < words; ++w) {
        s += round % 3 == 2 && rng() % 3 == 0 ? (rng() % 2 ? "\n" : "  ") : " ";
        s.push_back("ab"[rng() % 2]);
        if (rng() % 2) s.push_back("ab"[rng() % 2]);
      }
      store.push_back(s);
    }
    std::vector<std::string_view> needles(store.begin(), store.end());
    std::string text;
    const char* pieces[] = {"a", "b", " ", "\n", "\t", "\u00A0", "\u2014"};  // the dash shares a lead byte with spaces
    for (int j = 0; j < 40; ++j) text += pieces[rng() % (round % 2 ? 7 : 3)];
    orvek::search::NeedleMatcher exact(needles);
    mk::FlexibleMatcher matcher(needles, exact);
    std::vector<mk::FlexibleMatcher::Match> got;
    matcher.find(text, got);
    std::vector<std::tuple<std::uint32_t, std::size_t, std::size_t>> flat, want;
    for (const auto& m : got) flat.emplace_back(m.needle, m.start, m.end);
    std::sort(flat.begin(), flat.end());
    for (std::uint32_t k = 0; k < needles.size(); ++k) {
      if (needles[k].find_first_of(" \n") == std::string_view::npos) continue;
      for (std::size_t at = 0; at < text.size(); ++at) {
        std::size_t end = flexible_at(text, at, needles[k]);
        if (end && text.substr(at, end - at) != needles[k]) want.emplace_back(k, at, end);
      }
    }
    std::sort(want.begin(), want.end());
    // Every place only the flexible form finds, overlapping ones too; none
    // where text and needles have single blanks only.
    ASSERT_EQ(flat, want) << text;
    if (round % 2 == 0 && round % 3 != 2 && text.find("  ") == std::string::npos) {
      EXPECT_TRUE(got.empty());
    }
  }
  // Unicode white space (no-break space, line separator) and Arabic words.
  std::vector<std::string_view> name = {"محمد بن سعود"};
  orvek::search::NeedleMatcher exact(name);
  mk::FlexibleMatcher arabic(name, exact);
  std::vector<mk::FlexibleMatcher::Match> got;
  const std::string page = "قال محمد\u00A0\u2028بن \n سعود";
  arabic.find(page, got);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(page.substr(got[0].start, got[0].end - got[0].start), "محمد\u00A0\u2028بن \n سعود");
}

TEST(FlexibleMatcher, PlacesTooManyToListAreWalkedInstead) {
  // Needles of many words over long runs of one-word lines: their places
  // overlap at every word, far more than are listed; the densest needles
  // are walked instead, and together the two give every place. With a
  // needle of uneven white space too, which searches the whole text.
  auto flexible_end = [](std::string_view text, std::size_t at, std::string_view needle) -> std::size_t {
    auto space = [](std::string_view t, std::size_t i) { return i < t.size() && (t[i] == ' ' || t[i] == '\n'); };
    std::size_t i = at;
    for (std::size_t j = 0; j < needle.size();) {
      if (space(needle, j)) {
        if (!space(text, i)) return 0;
        while (space(needle, j)) ++j;
        while (space(text, i)) ++i;
      } else {
        if (i >= text.size() || text[i] != needle[j]) return 0;
        ++i;
        ++j;
      }
    }
    return i;
  };
  std::mt19937 rng(17);
  for (const bool uneven : {false, true}) {
    std::vector<std::string> store;
    for (int words = 2; words <= 12; ++words) {
      std::string s = "a";
      for (int w = 1; w < words; ++w) s += w % 4 == 0 ? " b" : " a";
      store.push_back(s);
    }
    store.push_back("b");
    if (uneven) store.push_back("a\na  b");
    std::string text;
    while (text.size() < 200000) {
      text += rng() % 5 ? "a" : "b";
      text += rng() % 7 ? "\n" : " ";
    }
    const std::vector<std::string_view> needles(store.begin(), store.end());
    orvek::search::NeedleMatcher exact(needles);
    mk::FlexibleMatcher matcher(needles, exact);
    std::vector<mk::FlexibleMatcher::Match> got;
    matcher.find(text, got);
    EXPECT_FALSE(matcher.lazy().empty());
    EXPECT_LT(got.size(), 200000u);
    std::vector<std::tuple<std::uint32_t, std::size_t, std::size_t>> flat, want;
    for (const auto& m : got) flat.emplace_back(m.needle, m.start, m.end);
    for (std::uint32_t k : matcher.lazy()) {
      matcher.each_place(k, text, [&](std::size_t start, std::size_t end) {
        flat.emplace_back(k, start, end);
        return start + 1;  // every place, overlapping ones too
      });
    }
    std::sort(flat.begin(), flat.end());
    for (std::uint32_t k = 0; k < needles.size(); ++k) {
      if (needles[k].find_first_of(" \n") == std::string_view::npos) continue;
      for (std::size_t at = 0; at < text.size(); ++at) {
        const std::size_t end = flexible_end(text, at, needles[k]);
        if (end && text.substr(at, end - at) != needles[k]) want.emplace_back(k, at, end);
      }
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(flat.size(), want.size()) << uneven;
    EXPECT_TRUE(flat == want) << uneven;
  }

  // Through masking: ten words of "a\n" claim their places first, in turn
  // from the start; the three words left over go to the three-word needle.
  std::string lines;
  for (int i = 0; i < 20003; ++i) lines += "a\n";
  Json entities = Json::array();
  for (int words = 2; words <= 10; ++words) {
    std::string s = "a";
    for (int w = 1; w < words; ++w) s += " a";
    entities.push_back(entity(s.c_str(), "P"));
  }
  std::string want;
  for (int i = 0; i < 2000; ++i) want += "[P-1]\n";
  want += "[P-2]\n";
  Json data = apply_ok({{"text", lines}, {"entities", entities}});
  EXPECT_EQ(data["masked_text"], want);
  EXPECT_EQ(data["stats"]["entities_applied"], 2001);
  EXPECT_EQ(data["stats"]["entities_skipped"], 7);
}

TEST(MaskingApply, ValuesBrokenOverALine) {
  // Detectors read chunk text, whose lines are joined by blanks.
  const std::string page = "المدعي محمد\nبن سعود، هوية رقم 10123\n45678.\nوقّع محمد بن سعود";
  Json data =
      apply_ok({{"text", page}, {"entities", {entity("محمد بن سعود", "شخص"), entity("10123 45678", "هوية وطنية")}}});
  EXPECT_EQ(data["masked_text"], "المدعي [شخص-1]، هوية رقم [هوية وطنية-1].\nوقّع [شخص-1]");
  // The mapping keeps the exact text of the value's first place in the
  // document, and the spelling of every place when they differ; a variant in
  // white space is no conflict.
  EXPECT_EQ(data["mapping"], Json::parse(R"([
      {"label":"شخص","original":"محمد\nبن سعود","places":[0,1],"replacement":"[شخص-1]",
       "spellings":["محمد بن سعود"]},
      {"label":"هوية وطنية","original":"10123\n45678","replacement":"[هوية وطنية-1]"}])"));
  EXPECT_EQ(data["stats"]["entities_skipped"], 0);
  EXPECT_EQ(data["stats"]["entities_applied"], 3);
  EXPECT_EQ(data["stats"]["mapping_conflicts"], 0);
  EXPECT_EQ(data["report"]["by_label"], Json::parse(R"({"شخص":2,"هوية وطنية":1})"));

  // Mask, then demask: the broken values come back with their line breaks.
  const std::string broken = "المدعي محمد\nبن سعود، هوية رقم 10123\n45678.";
  data = apply_ok({{"pages", pages({{1, broken.c_str()}})},
                   {"entities", {entity("محمد بن سعود", "شخص"), entity("10123 45678", "هوية وطنية")}}});
  EXPECT_EQ(data["masked_pages"][0]["text"], "المدعي [شخص-1]، هوية رقم [هوية وطنية-1].");
  auto back = mk::masking_demask({{"masked_text", data["masked_text"]}, {"mapping", data["mapping"]}});
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ((*back)["demasked_text"], broken);

  // Whole first, broken later, or the other way round, on one page or two
  // (pages given in the opposite order): demasking gives the first place
  // back exactly as it stood.
  struct Order {
    Json pages;
    std::string first;
  };
  const Order orders[] = {
      {pages({{1, "محمد بن سعود و محمد\nبن سعود"}}), "محمد بن سعود"},
      {pages({{1, "محمد\nبن سعود و محمد بن سعود"}}), "محمد\nبن سعود"},
      {pages({{2, "و محمد بن سعود"}, {1, "محمد\nبن سعود"}}), "محمد\nبن سعود"},
  };
  for (const Order& o : orders) {
    data = apply_ok({{"pages", o.pages}, {"entities", {entity("محمد بن سعود", "شخص")}}});
    ASSERT_EQ(data["mapping"].size(), 1u);
    EXPECT_EQ(data["mapping"][0]["original"], o.first) << o.pages.dump();
    for (const Json& page : data["masked_pages"]) {
      back = mk::masking_demask({{"masked_text", page["text"]}, {"mapping", data["mapping"]}});
      ASSERT_TRUE(back.has_value());
      EXPECT_NE((*back)["text"].get<std::string>().find(o.first), std::string::npos) << o.pages.dump();
    }
  }

  // Of two needles that differ only in white space, the first one's flexible
  // form takes every place of both; blocks follow each span's own length.
  data = apply_ok({{"pages", pages({{1, "Ali  Omar"}, {2, "Ali\n\nOmar, Ali Omar"}})},
                   {"entities", {entity("Ali Omar", "PERSON"), entity("Ali  Omar", "person")}}});
  EXPECT_EQ(data["masked_text"], "[person-1]\n\n[person-1], [person-1]");
  ASSERT_EQ(data["mapping"].size(), 1u);
  EXPECT_EQ(data["mapping"][0]["original"], "Ali  Omar");
  EXPECT_EQ(data["stats"]["mapping_conflicts"], 0);
  data = apply_ok({{"text", "Ali\n\nOmar"}, {"entities", {entity("Ali Omar", "P")}}, {"strategy", "blackbox"}});
  EXPECT_EQ(data["masked_text"], "█████████");
  EXPECT_EQ(data["mapping"][0]["original"], "Ali\n\nOmar");

  // A longer needle still claims its place first.
  data = apply_ok({{"pages", pages({{1, "Mohammed\nAli and Ali"}, {2, "x Sara"}})},
                   {"entities", {entity("Ali", "P"), entity("Mohammed Ali", "P")}}});
  EXPECT_EQ(data["masked_text"], "[P-1] and [P-2]\n\nx Sara");
  EXPECT_EQ(data["stats"]["entities_skipped"], 0);
}

TEST(MaskingApply, TextWithoutLineBreaksMasksAsBefore) {
  // Single blanks only: every span is an exact match, so masking stays what a
  // plain search gives (numbers in order of appearance, one entry per value).
  Json data = apply_ok({{"text", "Ali Omar met Sara Ali, then Ali Omar left"},
                        {"entities", {entity("Ali", "P"), entity("Ali Omar", "P"), entity("Sara Ali", "P")}}});
  EXPECT_EQ(data["masked_text"], "[P-1] met [P-2], then [P-1] left");
  EXPECT_EQ(data["mapping"].size(), 2u);
  EXPECT_EQ(data["stats"]["entities_skipped"], 1);  // "Ali" alone never stands free
}
