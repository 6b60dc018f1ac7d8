// The engine's lazy load, "slm_info", "slm_health", "slm_reload_model", and
// the entity records it reads and writes (with a stand-in model loader).
#include <gtest/gtest.h>

#include <fstream>

#include "engine_internal.h"
#include "support.h"

using namespace zorvin;
using namespace zorvin::slm;

namespace {

// SetUp makes the model folder but puts no file in it, so a test without add_model() sees a model
// that is missing. The path is a folder, which lets info() show the name of the file that was
// found.
struct EngineTest : ::testing::Test {
  slm_test::ScratchDir dir;
  slm_test::FakeEngine fake;
  gliner::GlinerEngine span;
  SidecarConfig config = SidecarConfig::defaults();

  void SetUp() override {
    config.slm.enabled = true;
    config.slm.model_path = (dir.path() / "slm").string();
    std::filesystem::create_directories(dir.path() / "slm");
  }
  void add_model(const std::string& name = "model.gguf") { std::ofstream(dir.path() / "slm" / name) << "GGUF"; }
};

}  // namespace

// A failed load is remembered in the engine: info() gives the state and message that
// ensure_loaded() left behind. The message names the configured model, while display_model falls
// back to the default file name because there is no file to name.
TEST_F(EngineTest, MissingModelFailsAndIsReported) {
  config.slm.model = "acme/tiny";
  auto r = ensure_loaded(fake.engine, config, span, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "MODEL_NOT_FOUND");
  EXPECT_EQ(r.error().message, "model not found: acme/tiny (expected *.gguf under local SLM path)");
  EXPECT_EQ(fake.loads, 0);

  const Json i = info(config, fake.engine);
  EXPECT_EQ(i["state"], "FAILED");
  EXPECT_EQ(i["load_error"], r.error().message);
  EXPECT_EQ(i["unavailable"], true);
  EXPECT_EQ(i["unavailable_reason"], "SLM GGUF not downloaded; enable SLM in Settings to fetch Q4_K_M");
  EXPECT_EQ(i["display_model"], "Qwen2.5-3B-Instruct-Q4_K_M.gguf");
  const Json h = health(config, fake.engine);
  EXPECT_EQ(h["ready"], false);
  EXPECT_EQ(h["unavailable"], true);
}

// The file exists in both cases, so the lookup passes and the error comes from the loader. The
// code is then chosen by the message: "not found" in any case of letters gives MODEL_NOT_FOUND,
// anything else here MODEL_LOAD_FAILED.
TEST_F(EngineTest, LoadErrorsGiveTheirCodes) {
  add_model();
  struct Case {
    const char* message;
    const char* code;
  };
  for (const Case c :
       {Case{"tensor data NOT FOUND in file", "MODEL_NOT_FOUND"}, Case{"bad magic", "MODEL_LOAD_FAILED"}}) {
    fake.load_error = c.message;
    auto r = ensure_loaded(fake.engine, config, span, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(info(config, fake.engine)["state"], "FAILED");
  }
  EXPECT_EQ(fake.loads, 2);  // no back-off: every attempt loads afresh
}

TEST_F(EngineTest, LoadsOnceAndReportsTheModel) {
  add_model("tiny.gguf");
  fake.load_takes = std::chrono::milliseconds(1500);
  ASSERT_TRUE(ensure_loaded(fake.engine, config, span, false));
  // The second call finds the model ready and returns without calling the loader, so loads stays
  // at 1.
  ASSERT_TRUE(ensure_loaded(fake.engine, config, span, false));
  EXPECT_EQ(fake.loads, 1);

  const Json i = info(config, fake.engine);
  EXPECT_EQ(i["state"], "READY");
  // The version is read from the configured model name, not from the file, which is called
  // tiny.gguf here.
  EXPECT_EQ(i["model_version"], "2.5");
  EXPECT_EQ(i["load_ms"], 1500.0);
  EXPECT_EQ(i["display_model"], "tiny.gguf");
  EXPECT_EQ(i["unavailable"], false);
  EXPECT_TRUE(i["unavailable_reason"].is_null());
  // The setting is a float, and 0.1f widened to double is about 0.1000000015, so a comparison with
  // the literal 0.1 would fail.
  EXPECT_EQ(i["temperature"].get<double>(), static_cast<double>(0.1f));
  EXPECT_EQ(i["mode"], "completion");
  EXPECT_EQ(i["models_slm_path"], config.slm.model_path);
  // The count pins the set of keys: adding or removing one in the reply has to be matched here.
  EXPECT_EQ(i.size(), 23u);

  // Loaded and then deleted: still ready.
  std::filesystem::remove(dir.path() / "slm" / "tiny.gguf");
  const Json h = health(config, fake.engine);
  EXPECT_EQ(h["ready"], true);
  EXPECT_EQ(h["unavailable"], false);
  // The name is looked up on disk at each call, so it falls back to the default once the file is
  // gone, while ready follows the model in memory.
  EXPECT_EQ(h["display_model"], "Qwen2.5-3B-Instruct-Q4_K_M.gguf");
  EXPECT_EQ(h.size(), 10u);
}

// reload() replaces a model that is already loaded, where ensure_loaded() would leave it alone.
// With the switch off it refuses first and does not touch the loaded model.
TEST_F(EngineTest, ReloadHonoursTheSwitchAndLoadsAgain) {
  add_model();
  config.slm.model = "tiny-model";
  ASSERT_TRUE(ensure_loaded(fake.engine, config, span, false));
  // "tiny-model" holds no version that is recognised, so the field says "unknown".
  EXPECT_EQ(info(config, fake.engine)["model_version"], "unknown");

  config.slm.enabled = false;
  auto off = reload(config, fake.engine, span);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().code, "SLM_DISABLED");
  EXPECT_EQ(off.error().message, "SLM is disabled in configuration");
  EXPECT_EQ(info(config, fake.engine)["state"], "READY");

  config.slm.enabled = true;
  fake.load_takes = std::chrono::milliseconds(250);
  auto on = reload(config, fake.engine, span);
  ASSERT_TRUE(on);
  // One load from ensure_loaded() and one from the second reload(); the refused one added none.
  // load_ms below is that of the latest load.
  EXPECT_EQ(fake.loads, 2);
  EXPECT_EQ((*on)["state"], "READY");
  EXPECT_EQ((*on)["load_ms"], 250.0);
}

// Anything but an array gives an empty list, and entries that are no objects are skipped. An empty
// object still makes a record, with empty strings, no offsets and a confidence of 0.
TEST(SlmEntities, ParsePriors) {
  EXPECT_TRUE(parse_priors(Json::object()).empty());
  EXPECT_TRUE(parse_priors("text").empty());
  auto one = parse_priors(Json::parse(R"([3, "x", {}])"));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].id, "");
  EXPECT_FALSE(one[0].start);
  EXPECT_EQ(one[0].confidence, 0.0);

  // Offsets must be JSON integers that fit 64 signed bits: 3.0 is refused, and so is
  // 9223372036854775808, one above the maximum, while the maximum itself is read exactly. This is
  // stricter than the model's answers, where 4.9 is read as 4. Strings are kept untrimmed.
  auto p = parse_priors(Json::parse(R"([
    {"id":" a ","label":"شخص","text":" t ","source":"regex","chunk":"c1","start":-2,"end":3.0,"confidence":1},
    {"start":9223372036854775808,"end":9223372036854775807,"confidence":"0.9","label":5},
    {"id":" a ","start":1}])"));
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].id, " a ");
  EXPECT_EQ(p[0].text, " t ");
  EXPECT_EQ(p[0].start, -2);
  EXPECT_FALSE(p[0].end);
  EXPECT_EQ(p[0].confidence, 1.0);
  EXPECT_FALSE(p[1].start);
  EXPECT_EQ(p[1].end, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(p[1].confidence, 0.0);
  EXPECT_EQ(p[1].label, "");
  EXPECT_EQ(p[2].id, " a ");  // duplicates stay
}

// The whole dump is compared, so key names and their sorted order are fixed. Missing offsets and
// pages are written as null instead of being left out, and source is "slm" without being set.
TEST(SlmEntities, EntityJsonWritesAllTwelveKeys) {
  SlmNewEntity e;
  e.id = "id1";
  e.label = "شخص";
  e.text = "علي";
  e.confidence = 0.7;
  e.chunk = "c1";
  e.metadata = Json{{"label", "PERSON"}};
  e.provenance = Json{{"source", "slm"}};
  EXPECT_EQ(entity_json(e).dump(),
            R"({"chunk":"c1","confidence":0.7,"end":null,"id":"id1","label":"شخص","metadata":{"label":"PERSON"},)"
            R"("page":null,"provenance":{"source":"slm"},"reason":"","source":"slm","start":null,"text":"علي"})");
  // A start of 0 is a real position and must not be mistaken for a missing one.
  e.start = 0;
  e.end = 6;
  e.page = 4;
  const Json j = entity_json(e);
  EXPECT_EQ(j["start"], 0);
  EXPECT_EQ(j["end"], 6);
  EXPECT_EQ(j["page"], 4);
}
