// The detection pass with a scripted model and a stepped clock: payload
// reading, errors, batches, the repair turn, the deadline and the reply.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "engine_internal.h"
#include "support.h"

using namespace zorvin;
using namespace zorvin::slm;
using Step = slm_test::ScriptedGenerator::Step;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// The answer carries no offsets, so grounding can place it only where the chunk holds the name
// exactly once. The four letters take 8 bytes, which is why the priors further down span 0 to 8.
const std::string kAhmed = R"({"new_entities":[{"label":"PERSON","text":"أحمد","confidence":0.9,"reason":"name"}]})";

// Each test starts enabled, with a model file in place, because detect() looks the file up before
// it prompts anything. The generator is scripted, so the file only has to exist under the
// configured name.
struct DetectTest : ::testing::Test {
  slm_test::ScratchDir dir;
  slm_test::FakeEngine fake;
  gliner::GlinerEngine span;
  SidecarConfig config = SidecarConfig::defaults();

  void SetUp() override {
    config.slm.enabled = true;
    config.slm.model_path = (dir.path() / "m.gguf").string();
    std::ofstream(dir.path() / "m.gguf") << "GGUF";
  }
  // Generations take the steps in order, a repair turn included, so a chunk whose first answer
  // does not parse uses up two of them.
  void script(std::vector<Step> steps) { fake.script = std::move(steps); }
  HandlerResult run(const Json& payload) { return detect(config, fake.engine, span, payload); }
  // The ids run from "c1", while the batch ids in the results count from 0.
  static Json chunks(std::initializer_list<const char*> texts) {
    Json list = Json::array();
    int n = 0;
    for (const char* t : texts) list.push_back(Json{{"id", "c" + std::to_string(++n)}, {"text", t}});
    return Json{{"chunks", list}};
  }
};

}  // namespace

// Each part sets up one cause of failure. The null payload in the first shows that the switch is
// checked before the payload is read; otherwise the missing chunks would be reported.
TEST_F(DetectTest, RequestErrorsInTheirOrder) {
  config.slm.enabled = false;
  auto r = run(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "SLM_DISABLED");
  EXPECT_EQ(r.error().message, "SLM is disabled in configuration");

  config.slm.enabled = true;
  // A text of spaces and an entry that is no object are both passed over, which leaves an empty
  // list even though the array has two entries.
  r = run(Json{{"chunks", Json::array({Json{{"text", "  "}}, 42})}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "EMPTY_CHUNKS");
  EXPECT_EQ(r.error().message, "no chunks provided for SLM detection");

  config.slm.target_entities.clear();
  // The payload's list holds no strings, so it gives no targets, and the configured list was just
  // cleared. The code is the same as for the switched-off case, so only the message tells the two
  // apart.
  r = run(Json{{"chunks", Json::array({Json{{"text", "x"}}})}, {"target_entities", Json::array({1, 2})}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "SLM_DISABLED");
  EXPECT_EQ(r.error().message, "slm.target_entities is empty");

  config.slm.target_entities = default_slm_target_entities();
  config.slm.model_path = (dir.path() / "nothing-here").string();
  r = run(chunks({"x"}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "MODEL_NOT_FOUND");
  // The lookup fails before the loader is called, so a missing file never counts as a load.
  EXPECT_EQ(fake.loads, 0);
}

// Of the five entries the blank one and the number are dropped. The three that remain are prompted
// in payload order, so call i belongs to the i-th kept chunk, not to the i-th entry.
TEST_F(DetectTest, ReadsChunksAndTheirIds) {
  // An empty object parses, so no chunk asks for a repair turn and three steps are enough for
  // three chunks.
  script({{R"({})"}, {R"({})"}, {R"({})"}});
  const Json payload = Json::parse(R"({"chunks":[
      {"text":"   "}, 42, {"text":" x "},
      {"id":7, "chunk_id":"from-chunk-id", "text":"y"},
      {"id":"", "chunk_id":"ignored", "text":"z", "page_start":-1}],
      "document_id": 5})");
  auto r = run(payload);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)["stats"]["chunk_count"], 3);
  // The id 5 is a number, and a document id is taken only from a string.
  EXPECT_TRUE((*r)["document_id"].is_null());
  ASSERT_EQ(fake.generator->calls.size(), 3u);
  // The pattern is that of a random (version 4) UUID: the third group starts with 4 and the fourth
  // with 8, 9, a or b.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  // Message 1 of a call is a line of text followed by the chunk as JSON, so everything after the
  // first newline must parse on its own.
  auto chunk_id = [&](std::size_t i) {
    const std::string& user = fake.generator->calls[i][1].content;
    return Json::parse(user.substr(user.find('\n') + 1));
  };
  EXPECT_TRUE(std::regex_match(chunk_id(0)["chunk_id"].get<std::string>(), uuid));
  EXPECT_EQ(chunk_id(0)["chunk"], "x");
  // The id 7 is no string, so chunk_id takes its place.
  EXPECT_EQ(chunk_id(1)["chunk_id"], "from-chunk-id");
  // An empty string still counts as a given id: chunk_id is not consulted, and a fresh UUID
  // replaces the empty value.
  EXPECT_TRUE(std::regex_match(chunk_id(2)["chunk_id"].get<std::string>(), uuid));
  EXPECT_TRUE(chunk_id(2)["page_start"].is_null());
}

// Nine proposals go in and three come out. "0555" is not in the text; the label "a/b", the empty
// label, the blank text and the bare 5 fail as well. The second "ab" adds nothing either: even
// with its start read as 4 it would repeat the text and label of the first.
TEST_F(DetectTest, BuildsEntitiesFromTheAnswer) {
  config.slm.max_tokens = 77;
  config.slm.temperature = 0.3f;
  script({{R"({"new_entities":[
      {"label":"  national \t id ","text":"  1234567890 ","confidence":3},
      {"label":"person","text":"ab","start":4.9},
      {"label":"person","text":"ab","start":"4"},
      {"label":"CITY","text":"جدة","confidence":-1},
      {"label":"phone","text":"0555"},
      {"label":"a/b","text":"ab"}, {"label":"","text":"ab"}, {"label":"person","text":"  "}, 5]})"}});
  // The two leading spaces are trimmed before offsets are counted, which leaves "ab" at 0 and 15
  // and the number at 4.
  Json payload = Json::parse(R"({"chunks":[{"id":"k","text":"  ab. 1234567890 ab جدة","page_start":3.5}],
                                 "document_id":"doc"})");
  auto r = run(payload);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(fake.generator->last_max_tokens, 77);
  // Exact comparison works because the same float is handed through without any arithmetic on it.
  EXPECT_EQ(fake.generator->last_temperature, 0.3f);
  EXPECT_EQ((*r)["document_id"], "doc");
  const Json& e = (*r)["new_entities"];
  ASSERT_EQ(e.size(), 3u) << e.dump();
  EXPECT_EQ(e[0]["label"], "هوية وطنية");
  EXPECT_EQ(e[0]["text"], "1234567890");
  // The label is reported in its Arabic form, while metadata keeps the model's own wording with
  // runs of whitespace reduced to one space.
  EXPECT_EQ(e[0]["metadata"], Json({{"label", "national id"}}));
  // The answer said 3; confidence is clamped to the range 0 to 1. The -1 of the city becomes 0.0
  // in the same way.
  EXPECT_EQ(e[0]["confidence"], 1.0);
  EXPECT_EQ(e[0]["start"], 4);  // counted from the first non-space character
  EXPECT_EQ(e[0]["reason"], "");
  // A page of 3.5 is no whole number and is dropped rather than rounded.
  EXPECT_TRUE(e[0]["page"].is_null());
  EXPECT_EQ(e[1]["label"], "شخص");
  EXPECT_EQ(e[1]["start"], 0);  // 4.9 read as 4, nearest occurrence 0
  // This proposal gave no confidence, so the default of 0.7 applies.
  EXPECT_EQ(e[1]["confidence"], 0.7);
  EXPECT_EQ(e[2]["label"], "مدينة");
  EXPECT_EQ(e[2]["confidence"], 0.0);
  EXPECT_EQ(e[2]["provenance"], Json({{"batch_id", "batch_0_0"},
                                      {"device", "cpu"},
                                      {"model", "Qwen/Qwen2.5-3B-Instruct"},
                                      {"model_version", "2.5"},
                                      {"source", "slm"}}));
  EXPECT_EQ(e[2]["source"], "slm");
  EXPECT_EQ(e[2]["chunk"], "k");
  EXPECT_EQ((*r)["stats"]["new_count"], 3);
}

// The mode is compared with its case: "Both" is not "both" and yields empty lists, although the
// model gave the same answer.
TEST_F(DetectTest, ReviewItemsOnlyInReviewModes) {
  // Only items with a non-empty string entity_id survive. Ids are trimmed, so "  r1  " becomes
  // "r1", but the reason keeps its spaces.
  const std::string answer =
      R"({"rejected_entities":[{"entity_id":"  r1  ","reason":"  spaced  "},{"entity_id":""},{"entity_id":5},"x"],)"
      R"("validated_entities":[{"entity_id":" g1 "},{"reason":"no id"}]})";
  for (const char* mode : {"Both", "review", "both"}) {
    config.slm.mode = mode;
    // A fresh engine for each mode gives every pass its own load and its own script.
    slm_test::FakeEngine fresh;
    fresh.script = {{answer}};
    auto r = detect(config, fresh.engine, span, chunks({"x"}));
    ASSERT_TRUE(r);
    if (std::string(mode) == "Both") {
      EXPECT_TRUE((*r)["rejected_entities"].empty());
      EXPECT_TRUE((*r)["validated_entities"].empty());
      continue;
    }
    EXPECT_EQ((*r)["rejected_entities"], Json::parse(R"([{"entity_id":"r1","reason":"  spaced  "}])"));
    EXPECT_EQ((*r)["validated_entities"], Json::parse(R"([{"entity_id":"g1"}])"));
    EXPECT_EQ((*r)["stats"]["rejected_count"], 1);
    EXPECT_EQ((*r)["stats"]["validated_count"], 1);
  }
}

// An id is made of the batch number and the place within the batch, both from 0. With a size of 2,
// three chunks give 0_0, 0_1 and 1_0. A size of 0 works as 1, so every chunk opens a new batch.
TEST_F(DetectTest, BatchIds) {
  for (auto [size, expected] :
       {std::pair<std::uint64_t, std::vector<std::string>>{2, {"batch_0_0", "batch_0_1", "batch_1_0"}},
        {0, {"batch_0_0", "batch_1_0", "batch_2_0"}}}) {
    config.slm.batch_size = size;
    slm_test::FakeEngine fresh;
    fresh.script = {{kAhmed}, {kAhmed}, {kAhmed}};
    // The three chunks have the same text on purpose: duplicates are removed within a chunk, not
    // across chunks, so all three findings stay.
    auto r = detect(config, fresh.engine, span, chunks({"أحمد", "أحمد", "أحمد"}));
    ASSERT_TRUE(r);
    ASSERT_EQ((*r)["new_entities"].size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ((*r)["new_entities"][i]["provenance"]["batch_id"], expected[i]);
  }
}

// A chunk that cannot be used costs only its own results; the pass goes on and still succeeds. An
// unparsable answer gets one repair turn, while a failed generation gets none, which is why four
// chunks use six steps.
TEST_F(DetectTest, RepairTurnAndDroppedChunks) {
  script({
      {"not json", milliseconds(100)},  // chunk 1: repaired
      {kAhmed, milliseconds(200)},
      {"still bad"},  // chunk 2: unparsable twice
      {"nope"},
      {std::unexpected(std::string("llama_decode gen: llama_decode returned -1"))},  // chunk 3: fails
      {kAhmed, milliseconds(50)},                                                    // chunk 4: fine
  });
  auto r = run(chunks({"أحمد", "أحمد", "أحمد", "أحمد"}));
  ASSERT_TRUE(r) << r.error().message;
  const Json& s = (*r)["stats"];
  // Chunk 2 also had a repair turn, but only the one that gave a usable answer is counted.
  EXPECT_EQ(s["retries"], 1);
  // 100 + 200 for the two turns of chunk 1 and 50 for chunk 4; the other steps add nothing.
  EXPECT_EQ(s["inference_ms"], 350.0);
  ASSERT_EQ((*r)["new_entities"].size(), 2u);
  EXPECT_EQ((*r)["new_entities"][0]["chunk"], "c1");
  EXPECT_EQ((*r)["new_entities"][1]["chunk"], "c4");

  // The repair turn carries the first answer and asks for the schema.
  const auto& repair = fake.generator->calls.at(1);
  // The two messages of the first turn, then the bad answer and the request to correct it.
  ASSERT_EQ(repair.size(), 4u);
  EXPECT_EQ(repair[2].content, "not json");
  EXPECT_TRUE(repair[3].content.ends_with(R"({"new_entities":[]}.)"));

  // Every prompted chunk counts its estimate (first turns only).
  std::uint64_t expected = 0;
  // Calls 1 and 3 are the repair turns of chunks 1 and 2, so they are left out. Call 4 is the
  // failed generation, and its prompt still counts.
  for (std::size_t i : {0u, 2u, 4u, 5u}) {
    std::uint64_t bytes = 0;
    for (const auto& m : fake.generator->calls[i]) bytes += m.content.size();
    // The estimate is a quarter of the prompt's bytes, rounded down for each chunk and never below
    // 1, so it has to be summed chunk by chunk and not taken from the total.
    expected += std::max<std::uint64_t>(1, bytes / 4);
  }
  EXPECT_EQ(s["prompt_tokens_est"], expected);
}

// Running out of time is no error: the reply succeeds, sets timed_out and holds whatever was found
// by then.
TEST_F(DetectTest, DeadlineStopsThePass) {
  // A first load longer than the whole budget: nothing is prompted.
  config.slm.timeout_seconds = 1;
  // The load counts against the budget. No script is set, as no generation may take place.
  fake.load_takes = seconds(5);
  auto r = run(chunks({"a", "b"}));
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["stats"]["timed_out"], true);
  EXPECT_EQ((*r)["stats"]["chunk_count"], 2);
  EXPECT_TRUE((*r)["new_entities"].empty());
  // The load itself finished, so the model stays ready for the next request even though this pass
  // came too late to use it.
  EXPECT_EQ(info(config, fake.engine)["state"], "READY");

  // Generations of 6 s against 10 s: two chunks run, the third is cut.
  slm_test::FakeEngine slow;
  // The clock is checked before a chunk starts, not during it. Chunk 2 starts at 6 s, ends at 12 s
  // and keeps its result; chunk 3 would start at 12 s and does not run.
  slow.script = {{kAhmed, seconds(6)}, {kAhmed, seconds(6)}, {kAhmed, seconds(6)}};
  config.slm.timeout_seconds = 10;
  r = detect(config, slow.engine, span, chunks({"أحمد", "أحمد", "أحمد"}));
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["stats"]["timed_out"], true);
  EXPECT_EQ((*r)["new_entities"].size(), 2u);
  EXPECT_EQ(slow.generator->calls.size(), 2u);

  // 0 works as 1 second; a deadline beyond the clock's range is no deadline.
  for (std::uint64_t t : {std::uint64_t{0}, std::numeric_limits<std::uint64_t>::max()}) {
    slm_test::FakeEngine f;
    // With a budget of 1 second the second chunk starts at 999 ms, just in time. A true budget of
    // 0 would leave it out, and so would a deadline that wrapped round on the largest value.
    f.script = {{kAhmed, milliseconds(999)}, {kAhmed}};
    config.slm.timeout_seconds = t;
    r = detect(config, f.engine, span, chunks({"أحمد", "أحمد"}));
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["new_entities"].size(), 2u);
    EXPECT_EQ((*r)["stats"]["timed_out"], false);
  }
}

// r1 covers all 8 bytes of c1, so that chunk is skipped. g1 covers 8 of the 59 bytes of c2, about
// 14 percent, which is under the quarter that makes a chunk dense, so c2 is prompted.
TEST_F(DetectTest, DenseChunksAndPriors) {
  const Json payload = Json::parse(R"({
    "chunks":[{"id":"c1","text":"أحمد"},{"id":"c2","text":"أحمد وعلي في الرياض والدمام وجدة"}],
    "regex_entities":[{"id":"r1","label":"PERSON","text":"أحمد","start":0,"end":8,"chunk":"c1"}],
    "gliner_entities":[{"id":"g1","label":"شخص","text":"أحمد","start":0,"end":8,"chunk":"c2"}]})");
  script({{kAhmed}});
  auto r = run(payload);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["stats"]["skipped_dense"], 1);  // c1 is all covered
  EXPECT_TRUE((*r)["new_entities"].empty());     // c2's answer repeats g1
  ASSERT_EQ(fake.generator->calls.size(), 1u);

  config.slm.skip_dense_chunks = false;
  slm_test::FakeEngine f;
  // Both chunks are prompted now, so two steps are needed where one was enough before.
  f.script = {{kAhmed}, {kAhmed}};
  r = detect(config, f.engine, span, payload);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["stats"]["skipped_dense"], 0);
  EXPECT_EQ(f.generator->calls.size(), 2u);

  // A dense chunk past the deadline still counts as skipped.
  config.slm.skip_dense_chunks = true;
  config.slm.timeout_seconds = 1;
  slm_test::FakeEngine late;
  // The load takes 3 s of a 1 s budget. c1 is still counted as dense, and it is c2 that the
  // deadline cuts.
  late.load_takes = seconds(3);
  r = detect(config, late.engine, span, payload);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["stats"]["skipped_dense"], 1);
  EXPECT_EQ((*r)["stats"]["timed_out"], true);
}

TEST_F(DetectTest, TargetLabelsFromThePayload) {
  // Both words stand once in the chunk, so grounding keeps both and only the label filter decides
  // what is left.
  script({{R"({"new_entities":[{"label":"CITY","text":"جدة"},{"label":"PERSON","text":"أحمد"}]})"}});
  // The 3 is dropped from the targets and the Arabic city label stays. CITY is matched to it after
  // translation, while PERSON is filtered out.
  auto r = run(Json{{"chunks", Json::array({Json{{"id", "c"}, {"text", "أحمد في جدة"}}})},
                    {"target_entities", Json::array({"مدينة", 3})}});
  ASSERT_TRUE(r);
  ASSERT_EQ((*r)["new_entities"].size(), 1u);
  EXPECT_EQ((*r)["new_entities"][0]["label"], "مدينة");
  const std::string& user = fake.generator->calls[0][1].content;
  // The prompt names the same reduced list that the filter uses, so the model is not asked for
  // labels that would be thrown away.
  EXPECT_EQ(Json::parse(user.substr(user.find('\n') + 1))["target_entities"], Json::array({"مدينة"}));

  // Only the empty label: a list of one, which switches the label filter off.
  slm_test::FakeEngine f;
  f.script = {{R"({"new_entities":[{"label":"CITY","text":"جدة"},{"label":"PERSON","text":"أحمد"}]})"}};
  r = detect(config, f.engine, span,
             Json{{"chunks", Json::array({Json{{"id", "c"}, {"text", "أحمد في جدة"}}})},
                  {"target_entities", Json::array({""})}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["new_entities"].size(), 2u);
  const std::string& only_empty = f.generator->calls[0][1].content;
  EXPECT_EQ(Json::parse(only_empty.substr(only_empty.find('\n') + 1))["target_entities"], Json::array({""}));
}
