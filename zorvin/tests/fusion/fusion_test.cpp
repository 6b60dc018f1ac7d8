// Fusion: reading entity records, the merge test, grouping (checked against
// the plain member-by-member walk), merged records and statistics.
#include "fusion/fusion.h"
#include "entity.h"

#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

using zorvin::Json;
using zorvin::SidecarConfig;
namespace fu = zorvin::fusion;

namespace {

// Builds one entity record. The offsets are Json rather than integers so that a case can pass null
// for a missing one, and `extra` is applied last, so a key given there replaces the value from the
// fixed arguments.
Json ent(const char* id, const char* label, const char* text, Json start, Json end, Json extra = Json::object()) {
  Json e = {{"id", id}, {"label", label}, {"text", text}, {"start", start}, {"end", end}};
  for (auto& [k, v] : extra.items()) e[k] = v;
  return e;
}

// Runs the merge and unwraps its result. A failure is reported with its code word through EXPECT,
// since gtest's fatal assertions need a function that returns void; the caller then goes on with a
// null Json.
Json merge_ok(const Json& payload, const SidecarConfig& config = SidecarConfig::defaults()) {
  auto r = fu::fusion_merge(config, payload);
  EXPECT_TRUE(r.has_value()) << (r ? std::string_view() : zorvin::code_word(r.error().code));
  return r ? *r : Json();
}

// `list` names the list the record came from, which is also the source the reader falls back to
// when the record has none or a blank one.
fu::PriorEntity read(const Json& e, const char* list = "gliner") {
  auto p = fu::read_entity(e, list);
  EXPECT_TRUE(p.has_value()) << e.dump();
  return p ? *p : fu::PriorEntity{};
}

// The grouping rule taken literally.
std::vector<std::vector<std::size_t>> naive_groups(const std::vector<fu::PriorEntity>& list, double t) {
  // Groups stand in the order of their first members, and members in input order. The comparison
  // with group_entities depends on both orders.
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < list.size(); ++i) {
    bool placed = false;
    for (auto& g : groups) {
      // One matching member is enough, so a record can join a group whose first member it does not
      // match.
      for (std::size_t m : g) {
        if (fu::same_entity(list[i], list[m], t)) {
          g.push_back(i);
          placed = true;
          // The loop must end right after push_back, because growing `g` may invalidate the
          // iterators this range-for runs on.
          break;
        }
      }
      // The first group that accepts the record keeps it. Without this second break the record
      // would also be added to later groups.
      if (placed) break;
    }
    if (!placed) groups.push_back({i});
  }
  return groups;
}

}  // namespace

TEST(FusionReader, FieldsAndFallbacks) {
  // Every field here needs some treatment: blanks around label, text and source (a no-break space
  // included), reversed offsets, and a confidence above 1.
  auto e = read({{"id", " a "},
                 {"label", " PERSON "},
                 {"text", " Ali\u00A0"},
                 {"source", "Gliner "},
                 {"start", 12},
                 {"end", 5},
                 {"confidence", 1.7},
                 {"page", 0},
                 {"chunk", " c1 "},
                 {"rule", " r "}});
  // The id keeps its blanks, because validated and rejected ids are compared with it exactly.
  EXPECT_EQ(e.id, " a ");
  EXPECT_EQ(e.label, "PERSON");
  EXPECT_EQ(e.text, "Ali");
  EXPECT_EQ(e.source, "gliner");
  // Offsets given as 12 and 5 come back in ascending order.
  EXPECT_EQ(e.start, 5);
  EXPECT_EQ(e.end, 12);
  EXPECT_EQ(e.confidence, 1.0);
  // Page 0 is a real page and differs from an absent one.
  EXPECT_EQ(e.page, 0u);
  EXPECT_EQ(e.chunk, " c1 ");
  // The chunk is held twice: as written for output, and trimmed as the key for comparing places,
  // so " c1 " and "c1" count as the same chunk.
  EXPECT_EQ(e.chunk_key, "c1");
  EXPECT_EQ(e.rule, " r ");

  // A negative offset is accepted but a negative page is not. The end 4.0 is dropped although it
  // is a whole number, because JSON holds it as a floating-point value.
  e = read({{"label", "X"}, {"text", "t"}, {"source", "REGEX"}, {"start", -3}, {"end", 4.0}, {"page", -1}});
  EXPECT_EQ(e.source, "regex");
  EXPECT_EQ(e.confidence, 1.0);  // regex default
  EXPECT_EQ(e.start, -3);
  EXPECT_FALSE(e.end.has_value());
  EXPECT_FALSE(e.page.has_value());
  // 9223372036854775808 is 2^63, one more than a signed 64-bit offset can hold, so it reads as
  // absent instead of wrapping to a negative number. The text "4" is not converted either, and the
  // confidence -0.2 is raised to 0.
  e = read({{"label", "X"},
            {"text", "t"},
            {"start", "4"},
            {"end", 9223372036854775808ull},
            {"page", nullptr},
            {"confidence", -0.2},
            {"source", "  "}});
  EXPECT_EQ(e.source, "gliner");
  EXPECT_EQ(e.confidence, 0.0);
  EXPECT_FALSE(e.start.has_value());
  EXPECT_FALSE(e.end.has_value());
  // An integer is a valid confidence. A number is no valid id or chunk: the id becomes empty and
  // the chunk absent.
  e = read({{"label", "X"}, {"text", "t"}, {"confidence", 1}, {"id", 7}, {"chunk", 3}});
  EXPECT_EQ(e.confidence, 1.0);
  EXPECT_EQ(e.id, "");
  EXPECT_FALSE(e.chunk.has_value());
  // Without a confidence the default depends on the source: 0.5 here, against 1.0 for regex above.
  EXPECT_EQ(read({{"label", "X"}, {"text", "t"}}).confidence, 0.5);

  // Label and text must both be strings that are not blank after trimming; a record failing this,
  // or one that is no object, is refused as a whole.
  for (const Json& bad : {Json{{"label", "  "}, {"text", "t"}}, Json{{"label", "X"}}, Json{{"label", 3}, {"text", "t"}},
                          Json{{"label", "X"}, {"text", " \n"}}, Json("text"), Json(nullptr)}) {
    EXPECT_FALSE(fu::read_entity(bad, "regex").has_value()) << bad.dump();
  }
}

TEST(FusionMerge, SameSpanFromTwoDetectors) {
  // r1 and g1 share label, chunk and span and become one entity. g2 has the same span but another
  // label, so it stays apart.
  Json payload = {
      {"document_id", 42},
      {"regex_entities", {ent("r1", "NATIONAL_ID", "1234567890", 5, 15, {{"chunk", "c1"}, {"rule", "nid"}})}},
      {"gliner_entities",
       {ent("g1", "NATIONAL_ID", "1234567890", 5, 15, {{"chunk", "c1"}, {"confidence", 0.8}}),
        ent("g2", "PHONE", "1234567890", 5, 15, {{"chunk", "c1"}})}}};
  Json data = merge_ok(payload);
  EXPECT_EQ(data["document_id"], 42);
  ASSERT_EQ(data["entities"].size(), 2u);
  const Json& f = data["entities"][0];
  // Sources follow the order of the input lists, regex before gliner.
  EXPECT_EQ(f["sources"], Json::array({"regex", "gliner"}));
  EXPECT_EQ(f["status"], "accepted");
  EXPECT_EQ(f["rule"], "nid");
  // r1 has no confidence and takes the regex default 1.0. With weight 1.0 the combined value is 1
  // - (1 - 1.0) * (1 - 0.8 * 0.75) = 1.0.
  EXPECT_EQ(f["confidence"], 1.0);
  EXPECT_EQ(f["chunk"], "c1");
  // `f` is const, and a const lookup in nlohmann::json needs the key to exist, so absent values
  // have to be written as explicit nulls.
  EXPECT_EQ(f["page"], nullptr);
  EXPECT_EQ(f["start"], 5);
  EXPECT_EQ(f["id"].get<std::string>().size(), 36u);
  ASSERT_EQ(f["history"].size(), 2u);
  // The history holds one "detected" entry per contributor, in the same order as the contributors.
  EXPECT_EQ(f["history"][1],
            Json::parse(R"({"action":"detected","detail":{"confidence":0.8,"entity_id":"g1","source":"gliner"}})"));
  EXPECT_EQ(f["provenance"]["contributors"][0],
            Json::parse(R"({"confidence":1.0,"id":"r1","rule":"nid","source":"regex"})"));
  EXPECT_EQ(f["provenance"]["contributors"][1]["rule"], nullptr);
  EXPECT_EQ(f["provenance"]["sources"], f["sources"]);
  EXPECT_EQ(data["entities"][1]["label"], "PHONE");
  EXPECT_EQ(data["entities"][1]["rule"], nullptr);
  const Json& s = data["stats"];
  EXPECT_EQ(s["input_regex"], 1);
  EXPECT_EQ(s["input_gliner"], 2);
  // A list missing from the payload counts as zero inputs and is no error.
  EXPECT_EQ(s["input_slm_new"], 0);
  EXPECT_EQ(s["merge_groups"], 2);
  EXPECT_EQ(s["output_count"], 2);
  EXPECT_TRUE(s["duration_ms"].is_number_float());
  EXPECT_EQ(merge_ok({{"gliner_entities", {ent("g", "P", "x", 0, 1)}}})["document_id"], nullptr);
}

TEST(FusionMerge, SameEntityTest) {
  const double t = 0.5;
  // Two records, the overlap threshold to compare them under, and whether they should end up as
  // one entity.
  struct Case {
    Json a, b;
    double threshold;
    bool merge;
  } cases[] = {
      // Equal texts without offsets merge; with far-apart offsets they do not.
      {ent("", "P", "Ali", nullptr, nullptr, {{"chunk", "c"}}), ent("", "P", "Ali", nullptr, nullptr, {{"chunk", "c"}}),
       t, true},
      {ent("", "P", "Ali", 0, 3, {{"chunk", "c"}}), ent("", "P", "Ali", 10, 13, {{"chunk", "c"}}), t, false},
      {ent("", "P", "Ali", 0, 3), ent("", "P", "Ali", nullptr, 13), t, true},
      {ent("", "P", "Ali", 0, 3), ent("", "p", "Ali", 0, 3), t, false},  // case counts in labels
      {ent("", " P ", "a", 0, 10), ent("", "P", "b", 2, 10), t, true},   // ratio 0.8
      {ent("", "P", "a", 0, 10), ent("", "P", "b", 5, 15), t, false},    // ratio 1/3
      {ent("", "P", "a", 0, 10), ent("", "P", "b", 5, 15), 1.0 / 3.0, true},
      {ent("", "P", "a", 0, 10), ent("", "P", "b", 50, 60), 0.0, true},  // threshold 0: label and place suffice
      {ent("", "P", "a", nullptr, nullptr), ent("", "P", "b", nullptr, nullptr), -1.0, true},
      {ent("", "P", "a", 0, 10), ent("", "P", "a", 0, 10), std::nan(""), true},  // equal spans need no ratio
      {ent("", "P", "a", 0, 10), ent("", "P", "b", 0, 9), std::nan(""), false},
      {ent("", "P", "a", 3, 3), ent("", "P", "b", 3, 3), t, true},  // equal empty spans
      // Place: chunks decide when both have one, else pages.
      {ent("", "P", "a", 0, 4, {{"chunk", "c1"}}), ent("", "P", "a", 0, 4, {{"chunk", " c1"}}), t, true},
      {ent("", "P", "a", 0, 4, {{"chunk", "c1"}, {"page", 1}}), ent("", "P", "a", 0, 4, {{"chunk", "c2"}, {"page", 1}}),
       t, false},
      {ent("", "P", "a", 0, 4, {{"chunk", "c1"}, {"page", 1}}), ent("", "P", "a", 0, 4, {{"page", 2}}), t, false},
      {ent("", "P", "a", 0, 4, {{"chunk", "c1"}, {"page", 1}}), ent("", "P", "a", 0, 4, {{"page", 1}}), t, true},
      {ent("", "P", "a", 0, 4, {{"chunk", "c1"}}), ent("", "P", "a", 0, 4, {{"page", 2}}), t, true},
      {ent("", "P", "a", 0, 4, {{"page", 1}}), ent("", "P", "a", 0, 4, {{"page", 2}}), t, false},
      // Offsets far apart in 64 bits: the overlap arithmetic must not wrap.
      {ent("", "P", "a", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()),
       ent("", "P", "b", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max() - 1), t,
       true},
      {ent("", "P", "a", std::numeric_limits<std::int64_t>::min(), 0),
       ent("", "P", "b", -1, std::numeric_limits<std::int64_t>::max()), t, false},
  };
  // Each case is checked twice: directly through same_entity, and through a full merge with the
  // threshold set in the configuration, where the pair must give one entity or two.
  for (const auto& c : cases) {
    auto a = read(c.a), b = read(c.b);
    // The later record comes first, the same argument order in which the literal walk compares a
    // new record with a group member.
    EXPECT_EQ(fu::same_entity(b, a, c.threshold), c.merge) << c.a.dump() << " / " << c.b.dump() << " t=" << c.threshold;
    SidecarConfig config = SidecarConfig::defaults();
    config.fusion.overlap_iou_threshold = c.threshold;
    Json data = merge_ok({{"gliner_entities", {c.a, c.b}}}, config);
    EXPECT_EQ(data["entities"].size(), c.merge ? 1u : 2u) << c.a.dump() << " / " << c.b.dump();
  }
  // Spans 0-10 and 5-15 share 5 of the 15 positions they cover together. The table's threshold of
  // 1.0 / 3.0 is this same double, so that case shows that a ratio equal to the threshold merges.
  EXPECT_DOUBLE_EQ(fu::overlap_ratio(read(ent("", "P", "a", 0, 10)), read(ent("", "P", "a", 5, 15))), 5.0 / 15.0);
}

TEST(FusionMerge, JoinsFirstGroupThroughAnyMember) {
  // c joins the first group through b although it fails against a; d, which
  // passes against members of both groups, joins the earlier one.
  Json list = {ent("a", "P", "x", 0, 10), ent("e", "P", "x", 100, 110), ent("b", "P", "x", 2, 12),
               ent("c", "P", "x", 6, 14), ent("d", "P", "x", nullptr, nullptr)};
  // 0-10 and 6-14 share 4 of 14, about 0.29, which is below 0.5. Against b, 2-12, the share is 6
  // of 12, exactly 0.5, and that brings c in.
  EXPECT_FALSE(fu::same_entity(read(list[3]), read(list[0]), 0.5));
  Json data = merge_ok({{"gliner_entities", list}});
  ASSERT_EQ(data["entities"].size(), 2u);
  std::vector<std::string> ids;
  for (const Json& c : data["entities"][0]["provenance"]["contributors"]) ids.push_back(c["id"]);
  // d has the same text and no offsets, so it matches a as well as e. It lands here because the
  // group of a was opened first.
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(data["entities"][1]["provenance"]["contributors"].size(), 1u);
}

TEST(FusionMerge, GroupingMatchesTheLiteralWalk) {
  // The fixed seed makes a failing round repeatable. The generator is not reset between rounds, so
  // they work on different lists.
  std::mt19937 rng(7);
  // At 0 and -1 any ratio passes, and against NaN no ratio does, since comparisons with NaN are
  // false. A shortcut that derives a search range from the threshold has to survive these values
  // too.
  for (double t : {0.5, 0.2, 1.0, 0.0, -1.0, std::nan("")}) {
    for (int round = 0; round < 20; ++round) {
      std::vector<fu::PriorEntity> list;
      std::uniform_int_distribution<int> pick(0, 99);
      for (int i = 0; i < 150; ++i) {
        // Few labels, texts, chunks and pages make matches frequent, so that groups grow large and
        // records often fit more than one of them.
        Json e = {{"label", pick(rng) < 80 ? "P" : "Q"},
                  {"text", std::string(1, static_cast<char>('a' + pick(rng) % 3))}};
        // Starts run from -5 to 34 and lengths from 0 to 11, which brings in negative offsets and
        // empty spans. Start and end are left out independently, so a record may have just one of
        // them.
        int s = pick(rng) % 40 - 5;
        if (pick(rng) < 85) e["start"] = s;
        if (pick(rng) < 85) e["end"] = s + pick(rng) % 12;
        // " c1" and "c1" must be treated as the same place, so any index over chunks has to use
        // the trimmed key.
        if (pick(rng) < 70) e["chunk"] = std::string(pick(rng) % 2 ? " c" : "c") + std::to_string(pick(rng) % 3);
        if (pick(rng) < 50) e["page"] = pick(rng) % 2;
        list.push_back(read(e));
      }
      // Compares member indexes as well as group order. The message names the threshold and round
      // needed to find the failing list.
      ASSERT_EQ(fu::group_entities(list, t), naive_groups(list, t)) << "t=" << t << " round " << round;
    }
  }
}

TEST(FusionMerge, RepresentativeAndConfidence) {
  // Spans 3-9 and 4-10 have equal length: the higher confidence key wins,
  // and between equal keys the later member.
  Json data = merge_ok(
      {{"gliner_entities",
        {ent("a", "P", "short", 3, 9, {{"confidence", 0.6}}), ent("b", "P", "longer", 4, 10, {{"confidence", 0.9}})}}});
  // The spans share 5 of 7 positions, about 0.71, so they merge at the default threshold of 0.5.
  ASSERT_EQ(data["entities"].size(), 1u);
  EXPECT_EQ(data["entities"][0]["text"], "longer");
  data = merge_ok({{"gliner_entities",
                    {ent("a", "P", "first", 3, 9, {{"confidence", 0.9999}}),
                     ent("b", "P", "second", 4, 10, {{"confidence", 0.9991}})}}});
  // 0.9999 and 0.9991 give equal keys although the first is higher: the key is coarser than the
  // confidence, and the tie goes to the later member.
  EXPECT_EQ(data["entities"][0]["text"], "second");
  EXPECT_EQ(data["entities"][0]["start"], 4);
  // A member without offsets is measured by the length of its text, and the winner supplies the
  // offsets too, so the merged entity has a null start although b has one.
  data = merge_ok(
      {{"gliner_entities", {ent("a", "P", "Mohammed Ali", nullptr, nullptr), ent("b", "P", "Mohammed Ali", 0, 3)}}});
  EXPECT_EQ(data["entities"][0]["start"], nullptr);  // 12 bytes of text beat a span of 3

  // Span model 0.8 alone: 0.6; with the language model at 0.7: 0.838.
  data = merge_ok({{"gliner_entities", {ent("g", "P", "x", 0, 4, {{"confidence", 0.8}})}}});
  // 0.8 times the gliner weight 0.75.
  EXPECT_NEAR(data["entities"][0]["confidence"].get<double>(), 0.6, 1e-12);
  data = merge_ok({{"gliner_entities", {ent("g", "P", "x", 0, 4, {{"confidence", 0.8}})}},
                   {"slm_new_entities", {ent("s", "P", "x", 0, 4, {{"confidence", 0.7}})}}});
  // Weighted confidences combine as independent evidence: 1 - (1 - 0.8 * 0.75) * (1 - 0.7 * 0.85)
  // = 1 - 0.4 * 0.405 = 0.838.
  EXPECT_NEAR(data["entities"][0]["confidence"].get<double>(), 0.838, 1e-12);
  EXPECT_EQ(data["entities"][0]["provenance"]["confidence"], data["entities"][0]["confidence"]);
  // "custom" weighs 0.5, "manual" like the language model.
  data = merge_ok({{"gliner_entities",
                    {ent("g", "P", "x", 0, 4, {{"confidence", 0.8}, {"source", "custom"}}),
                     ent("m", "Q", "x", 0, 4, {{"confidence", 0.8}, {"source", "Manual"}})}}});
  EXPECT_NEAR(data["entities"][0]["confidence"].get<double>(), 0.4, 1e-12);
  EXPECT_NEAR(data["entities"][1]["confidence"].get<double>(), 0.8 * 0.85, 1e-12);
  EXPECT_EQ(data["entities"][1]["sources"], Json::array({"manual"}));
}

TEST(FusionMerge, ValidatedAndRejectedIds) {
  SidecarConfig config = SidecarConfig::defaults();
  // With the regex weight at 0.5 the regex part falls to 0.4, which leaves room to see what the
  // validation adds.
  config.fusion.regex_weight = 0.5;
  // The number 5 among the validated ids is passed over without failing the merge.
  Json data = merge_ok({{"regex_entities", {ent("r", "P", "x", 0, 4, {{"confidence", 0.8}})}},
                        {"slm_new_entities", {ent("s", "P", "y", 10, 14, {{"confidence", 0.5}})}},
                        {"slm_validated_ids", {"r", "s", 5}}},
                       config);
  ASSERT_EQ(data["entities"].size(), 2u);
  const Json& r = data["entities"][0];
  EXPECT_EQ(r["sources"], Json::array({"regex", "slm"}));
  ASSERT_EQ(r["history"].size(), 2u);
  EXPECT_EQ(r["history"][1], Json::parse(R"({"action":"validated","detail":{"entity_id":"r","source":"slm"}})"));
  ASSERT_EQ(r["provenance"]["contributors"].size(), 2u);
  EXPECT_EQ(r["provenance"]["contributors"][1]["source"], "slm");
  // A validation counts as an slm contributor with the confidence of the validated record: 1 - 0.6
  // * 0.32 = 0.808.
  EXPECT_NEAR(r["confidence"].get<double>(), 1 - (1 - 0.4) * (1 - 0.8 * 0.85), 1e-12);
  const Json& s = data["entities"][1];
  EXPECT_EQ(s["sources"], Json::array({"slm"}));
  // s comes from the language model already, so its validation adds a history entry but no second
  // contributor, and its confidence is not counted twice.
  EXPECT_EQ(s["history"].size(), 2u);
  EXPECT_EQ(s["provenance"]["contributors"].size(), 1u);

  // The empty string in the rejected ids must not drop the record whose id is empty, or records
  // without ids would vanish together.
  data = merge_ok({{"regex_entities", {ent("r", "P", "x", 0, 4), ent("", "P", "z", 9, 12)}},
                   {"gliner_entities", {ent("g", "P", "y", 20, 24), ent(" g", "P", "w", 30, 34)}},
                   {"slm_rejected_ids", {"r", "g", ""}}});
  // The input counts are taken before rejected records are dropped, so they still include r and g.
  EXPECT_EQ(data["stats"]["input_regex"], 2);
  EXPECT_EQ(data["stats"]["input_gliner"], 2);
  EXPECT_EQ(data["stats"]["rejected_dropped"], 2);
  ASSERT_EQ(data["entities"].size(), 2u);
  EXPECT_EQ(data["entities"][0]["text"], "z");
  EXPECT_EQ(data["entities"][1]["text"], "w");  // ids are matched exactly, blanks included
}

TEST(FusionMerge, ErrorsInfoAndHealth) {
  SidecarConfig config = SidecarConfig::defaults();
  // Input counts as empty also when nothing usable remains: a list of the wrong type, a record
  // with a blank label, or a single record that is rejected by its id.
  for (const Json& payload : {Json(nullptr), Json::object(),
                              Json{{"regex_entities", "x"}, {"gliner_entities", {{{"label", " "}, {"text", "t"}}}}},
                              Json{{"regex_entities", {ent("r", "P", "x", 0, 1)}}, {"slm_rejected_ids", {"r"}}}}) {
    auto r = fu::fusion_merge(config, payload);
    ASSERT_FALSE(r.has_value()) << payload.dump();
    EXPECT_EQ(r.error().code, "EMPTY_INPUT");
    EXPECT_EQ(r.error().message, "no entities provided for fusion");
  }
  config.fusion.enabled = false;
  // The payload holds a valid record, so the error can come from the switch alone and not from
  // empty input.
  auto r = fu::fusion_merge(config, {{"regex_entities", {ent("r", "P", "x", 0, 1)}}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "FUSION_DISABLED");
  EXPECT_EQ(r.error().message, "fusion is disabled in configuration");
  EXPECT_EQ(fu::info(config), Json::parse(R"({"enabled":false,"gliner_weight":0.75,"overlap_iou_threshold":0.5,
            "regex_weight":1.0,"slm_weight":0.85,"timeout_seconds":60})"));
  // `ready` stays true while fusion is disabled; callers have to look at `enabled` to tell whether
  // a merge will run.
  EXPECT_EQ(fu::health(config), Json::parse(R"({"enabled":false,"gliner_weight":0.75,"ready":true,"regex_weight":1.0,
            "slm_weight":0.85})"));
}
