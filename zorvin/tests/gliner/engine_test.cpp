// The span-model engine in process: what only a configuration the service
// cannot be given shows (no labels at all), and the release that the
// language-model engine performs before its own load.
#include "gliner/engine.h"

#include <gtest/gtest.h>

#include "fixture.h"

namespace {

using namespace gliner_test;
using namespace zorvin;
using namespace zorvin::gliner;

// Default settings with just the model directory changed. The directory has to outlive the
// engine's loads, so the tests create the ScratchDir first.
SidecarConfig config_for(const fs::path& dir) {
  SidecarConfig c = SidecarConfig::defaults();
  c.gliner.model_dir = dir.string();
  return c;
}

TEST(GlinerEngine, NoLabelAnywhereFailsAfterLoading) {
  ScratchDir tmp;
  make_model_dir(tmp.path(), "model.onnx");
  SidecarConfig config = config_for(tmp.path());
  // Configured labels are the fallback for a request without usable ones. With them cleared, the
  // blank text and the number in the payload leave nothing to search for.
  config.gliner.labels.clear();
  GlinerEngine engine;
  Json payload{{"chunks", Json::array({Json{{"text", "riyadh"}}})}, {"labels", Json::array({" ", 3})}};
  auto r = detect(config, engine, payload);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "INVALID_LABEL");
  EXPECT_EQ(r.error().message, "at least one label is required");
  // The label check runs after loading, so the failed request still leaves a loaded model behind.
  EXPECT_EQ(engine.state(), GlinerEngine::State::Ready);
}

TEST(GlinerEngine, ReleaseKeepsNameVersionAndDeviceUntilTheNextLoad) {
  ScratchDir tmp;
  make_model_dir(tmp.path(), "model.onnx");
  SidecarConfig config = config_for(tmp.path());
  // The version reported below, "2.1", is taken from the end of this name.
  config.gliner.model = "span-v2.1";
  config.gliner.device = "cuda";
  GlinerEngine engine;
  ASSERT_TRUE(engine.ensure_loaded(config, false).has_value());
  // The pointer serves as the identity of the loaded model: if the second ensure_loaded call
  // loaded again, the comparison below would be expected to show another object.
  const OnnxGliner* first = engine.model();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(engine.ensure_loaded(config, false).has_value());
  EXPECT_EQ(engine.model(), first);  // kept, not reloaded

  engine.release();
  Json h = health(config, engine);
  EXPECT_EQ(h["state"], "NOT_LOADED");
  EXPECT_EQ(h["ready"], false);
  Json i = info(config, engine);
  // Release clears what belongs to the loaded model, such as load time and path, while version and
  // device remain readable.
  EXPECT_EQ(i["model_version"], "2.1");
  EXPECT_EQ(i["resolved_device"], "cuda");
  EXPECT_TRUE(i["load_ms"].is_null());
  EXPECT_TRUE(i["models_gliner_path"].is_null());

  // Disabled: reload refuses and leaves a loaded model loaded.
  ASSERT_TRUE(detect(config, engine, Json{{"chunks", Json::array({Json{{"text", "riyadh"}}})}}).has_value());
  // No explicit load came before this detect call; it brings the released engine back to Ready by
  // itself.
  EXPECT_EQ(engine.state(), GlinerEngine::State::Ready);
  // The switch is changed on a copy and handed to the same engine, so the refusal depends on the
  // configuration passed in and not on anything the engine stored.
  SidecarConfig off = config;
  off.gliner.enabled = false;
  auto r = reload(off, engine);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "GLINER_DISABLED");
  EXPECT_EQ(engine.state(), GlinerEngine::State::Ready);
}

TEST(GlinerEngine, PayloadValuesOfAWrongTypeFallBack) {
  ScratchDir tmp;
  make_model_dir(tmp.path(), "model.onnx");
  SidecarConfig config = config_for(tmp.path());
  // Differs from the "riyadh" used in payloads, so the label of the result shows which list was
  // used. Labels come back in upper case with an underscore for the blank.
  config.gliner.labels = {"john smith"};
  GlinerEngine engine;
  const Json chunks = Json::array({Json{{"text", "john smith in riyadh"}}});
  // The threshold passes through a float, and 0.4f widened to double is not the double 0.4. The
  // exact comparison below needs the same widening, whereas 0.25 is exact in both types.
  const double configured = static_cast<double>(0.4f);
  struct Case {
    const char* name;
    Json payload;
    const char* label;
    double threshold;
    Json document_id;
  };
  // A value of the wrong type is treated as not given and does not fail the request. The document
  // id is the exception: it is returned unchanged whatever its type, and is null when absent.
  const Case cases[] = {
      {"labels as a text", Json{{"chunks", chunks}, {"labels", "riyadh"}}, "JOHN_SMITH", configured, nullptr},
      {"labels as an object", Json{{"chunks", chunks}, {"labels", Json{{"riyadh", 1}}}}, "JOHN_SMITH", configured,
       nullptr},
      {"labels given", Json{{"chunks", chunks}, {"labels", Json::array({"riyadh"})}}, "RIYADH", configured, nullptr},
      {"threshold as a boolean", Json{{"chunks", chunks}, {"confidence_threshold", true}}, "JOHN_SMITH", configured,
       nullptr},
      {"threshold null", Json{{"chunks", chunks}, {"confidence_threshold", nullptr}}, "JOHN_SMITH", configured,
       nullptr},
      {"threshold as a number", Json{{"chunks", chunks}, {"confidence_threshold", 0.25}}, "JOHN_SMITH",
       static_cast<double>(0.25f), nullptr},
      {"document id kept as given", Json{{"chunks", chunks}, {"document_id", Json{{"n", 1}}}}, "JOHN_SMITH", configured,
       Json{{"n", 1}}},
  };
  for (const auto& c : cases) {
    auto r = detect(config, engine, c.payload);
    // The error is read only when the assertion fails, because gtest evaluates the streamed
    // message just in that case.
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message;
    // The text contains both "john smith" and "riyadh", so a single entity shows that the two
    // label lists were not combined.
    ASSERT_EQ((*r)["entities"].size(), 1u) << c.name << ": " << r->dump();
    const Json& e = (*r)["entities"][0];
    EXPECT_EQ(e["label"], c.label) << c.name;
    EXPECT_EQ(e["provenance"]["threshold"].get<double>(), c.threshold) << c.name;
    EXPECT_EQ((*r)["document_id"], c.document_id) << c.name;
  }
  // Unlike the optional values above, chunks have no fallback: a missing or wrongly typed list, or
  // a payload that is no object, gives the same error as an empty one. A text at the top level
  // does not stand in for a chunk.
  for (const Json& payload : {Json(nullptr), Json::array({Json{{"chunks", chunks}}}), Json{{"chunks", Json::object()}},
                              Json{{"chunks", nullptr}}, Json{{"text", "john smith"}}}) {
    auto r = detect(config, engine, payload);
    ASSERT_FALSE(r.has_value()) << payload.dump();
    EXPECT_EQ(r.error().code, "EMPTY_CHUNKS") << payload.dump();
    EXPECT_EQ(r.error().message, "no chunks provided for GLiNER detection");
  }
}

TEST(GlinerEngine, ParseChunksKeepsEveryElement) {
  // Broken elements become chunks with empty text instead of being dropped, so positions still
  // match the input.
  Json chunks = Json::array({Json{{"id", "a"}, {"text", "x"}, {"page_start", 2}}, 5, Json{{"page_start", 1e3}},
                             Json{{"id", nullptr}, {"text", 4}, {"page_start", -2}}});
  auto parsed = parse_chunks(chunks);
  ASSERT_EQ(parsed.size(), 4u);
  EXPECT_EQ(parsed[0].id, "a");
  EXPECT_EQ(parsed[0].page_start, 2u);
  // The replacement id uses the zero-based position in the array, so the second element is
  // chunk_1.
  EXPECT_EQ(parsed[1].id, "chunk_1");
  EXPECT_EQ(parsed[1].text, "");
  EXPECT_FALSE(parsed[2].page_start.has_value());  // written with an exponent
  // A null id counts as missing, and at position 3 it becomes chunk_3. The number 4 is not turned
  // into text, and the negative page is dropped.
  EXPECT_EQ(parsed[3].id, "chunk_3");
  EXPECT_EQ(parsed[3].text, "");
  EXPECT_FALSE(parsed[3].page_start.has_value());
}

}  // namespace
