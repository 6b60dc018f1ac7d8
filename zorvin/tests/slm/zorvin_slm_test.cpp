// The four language-model actions through the real zorvin binary, with the
// generated fixture models in a models directory.
#include <gtest/gtest.h>

#include <fstream>

#include "process.h"
#include "support.h"

using zorvin::testing::ZorvinProcess;
using Json = nlohmann::json;

namespace {

// The environment of a zorvin whose models directory `base` has an slm
// folder holding `file` (a fixture name, or a file of our own when
// `contents` is given).
std::map<std::string, std::string> models_env(const std::filesystem::path& base, const std::string& file,
                                              const char* contents = nullptr,
                                              std::map<std::string, std::string> extra = {}) {
  const auto slm = base / "slm";
  std::filesystem::create_directories(slm);
  // With contents given, the stream is a temporary that closes at the end of the statement, so the
  // file is complete before a process starts. An empty name leaves the slm folder empty, which is
  // the missing-model case.
  if (contents)
    std::ofstream(slm / file) << contents;
  else if (!file.empty())
    std::filesystem::copy_file(slm_test::fixture(file), slm / file);
  // emplace keeps an entry that is already there, so extra wins: a test that passes
  // ORVEK_SLM__ENABLED as false stays disabled.
  extra.emplace("ORVEK_MODELS__DIRECTORY", base.string());
  extra.emplace("ORVEK_SLM__ENABLED", "true");
  return extra;
}

// The folder is made anew for a test and removed after its body, when the local ZorvinProcess is
// already gone. Within one test the calls of env_with add to the same folder.
struct ZorvinSlm : ::testing::Test {
  slm_test::ScratchDir models;

  std::map<std::string, std::string> env_with(const std::string& file, const char* contents = nullptr,
                                              std::map<std::string, std::string> extra = {}) {
    return models_env(models.path(), file, contents, std::move(extra));
  }

  static Json chunk_payload(const char* text) {
    return Json{{"document_id", "doc-1"},
                {"chunks", Json::array({Json{{"id", "c1"}, {"text", text}, {"page_start", 2}}})}};
  }
};

}  // namespace

TEST_F(ZorvinSlm, DetectsReviewsAndReloads) {
  ZorvinProcess proc(env_with("valid.gguf", nullptr, {{"ORVEK_SLM__MODE", "both"}}));
  // Asking for information names the model file but does not load it; the first slm_detect does.
  Json r = proc.call("slm_info");
  ASSERT_TRUE(r["success"]) << r.dump();
  EXPECT_EQ(r["data"]["state"], "NOT_LOADED");
  EXPECT_EQ(r["data"]["display_model"], "valid.gguf");
  EXPECT_EQ(r["data"]["unavailable"], false);

  r = proc.call("slm_detect", chunk_payload("   أحمد سافر إلى جدة   "));
  ASSERT_TRUE(r["success"]) << r.dump();
  // d, and e below, refer into r, so neither may be read once r takes the next reply.
  const Json& d = r["data"];
  EXPECT_EQ(d["document_id"], "doc-1");
  ASSERT_EQ(d["new_entities"].size(), 1u) << d.dump();
  const Json& e = d["new_entities"][0];
  EXPECT_EQ(e["label"], "شخص");
  EXPECT_EQ(e["text"], "أحمد");
  // Offsets are bytes in the trimmed text: the three leading spaces do not count, and four
  // two-byte letters end at 8.
  EXPECT_EQ(e["start"], 0);
  EXPECT_EQ(e["end"], 8);
  EXPECT_EQ(e["page"], 2);
  EXPECT_EQ(e["confidence"], 0.9);
  EXPECT_EQ(e["reason"], "name");
  EXPECT_EQ(e["provenance"]["model_version"], "2.5");
  // The request listed no earlier entities, yet r1 and g1 are passed on, and the reason keeps its
  // outer spaces.
  EXPECT_EQ(d["rejected_entities"], Json::parse(R"([{"entity_id":"r1","reason":" not a phone "}])"));
  EXPECT_EQ(d["validated_entities"], Json::parse(R"([{"entity_id":"g1"}])"));
  EXPECT_EQ(d["stats"]["retries"], 0);
  EXPECT_EQ(d["stats"]["timed_out"], false);

  r = proc.call("slm_health");
  EXPECT_EQ(r["data"]["ready"], true);
  EXPECT_EQ(r["data"]["state"], "READY");

  // A model is already loaded at this point, and the runtime refuses a second one beside it, so a
  // reload has to let go of the first before it opens the file again.
  r = proc.call("slm_reload_model");
  ASSERT_TRUE(r["success"]) << r.dump();
  EXPECT_EQ(r["data"]["state"], "READY");
  EXPECT_TRUE(r["data"]["load_ms"].is_number());

  // The process ends when its standard input does, so this must come before wait. Standard error
  // is read after the exit, when it is complete.
  proc.close_stdin();
  EXPECT_EQ(proc.wait(), 0);
  // llama.cpp's informational log is filtered out of standard error.
  EXPECT_EQ(proc.stderr_text().find("print_info"), std::string::npos) << proc.stderr_text();
}

TEST_F(ZorvinSlm, AnswersOfEveryShape) {
  struct Case {
    const char* file;
    const char* text;
    const char* label;  // nullptr: no entity
  };
  const Case cases[] = {
      {"fenced.gguf", "وصل إلى جدة أمس", "مدينة"},  // fenced JSON in prose, grounded without offsets
      {"split.gguf", "قال علي ذلك", "شخص"},         // a character split over byte tokens
      {"garbage.gguf", "نص", nullptr},              // unparsable twice: the chunk is dropped
      {"empty.gguf", "نص", nullptr},
      {"long.gguf", "نص", nullptr},  // never ends: cut at the budget, not JSON
  };
  for (const auto& c : cases) {
    // A folder of its own for each case, so that the process finds exactly one model file.
    slm_test::ScratchDir dir;
    ZorvinProcess proc(models_env(dir.path(), c.file, nullptr, {{"ORVEK_SLM__MAX_TOKENS", "64"}}));
    Json r = proc.call("slm_detect", chunk_payload(c.text));
    ASSERT_TRUE(r["success"]) << c.file << r.dump();
    const Json& d = r["data"];
    EXPECT_EQ(d["stats"]["chunk_count"], 1);
    EXPECT_GT(d["stats"]["prompt_tokens_est"], 0);
    if (!c.label) {
      EXPECT_TRUE(d["new_entities"].empty()) << c.file;
      // A dropped chunk does not fail the request: success stays true, the chunk is still counted
      // in chunk_count, and retries stays at 0.
      EXPECT_EQ(d["stats"]["retries"], 0) << c.file;
      continue;
    }
    ASSERT_EQ(d["new_entities"].size(), 1u) << c.file << d.dump();
    EXPECT_EQ(d["new_entities"][0]["label"], c.label);
    const std::string text = d["new_entities"][0]["text"];
    const std::string chunk = c.text;
    // Holds because start is a byte offset, as substr expects. In the split case علي sits at byte
    // 7 but at character 4, so an offset in characters would cut out the wrong text.
    EXPECT_EQ(chunk.substr(d["new_entities"][0]["start"].get<std::size_t>(), text.size()), text);
  }
}

TEST_F(ZorvinSlm, LoadFailures) {
  {
    ZorvinProcess proc(env_with(""));
    Json r = proc.call("slm_detect", chunk_payload("نص"));
    EXPECT_FALSE(r["success"]);
    EXPECT_EQ(r["error"]["code"], "MODEL_NOT_FOUND");
    EXPECT_EQ(r["error"]["message"],
              "model not found: Qwen/Qwen2.5-3B-Instruct (expected *.gguf under local SLM path)");
    r = proc.call("slm_info");
    // The failed load is remembered, so slm_info reports it without trying again.
    EXPECT_EQ(r["data"]["state"], "FAILED");
    EXPECT_EQ(r["data"]["unavailable"], true);
  }
  {
    ZorvinProcess proc(env_with("broken.gguf", "this is not a model"));
    Json r = proc.call("slm_reload_model");
    EXPECT_FALSE(r["success"]);
    EXPECT_EQ(r["error"]["code"], "MODEL_LOAD_FAILED");
    EXPECT_TRUE(r["error"]["message"].get<std::string>().starts_with("failed to load SLM model '")) << r.dump();
    EXPECT_EQ(proc.call("slm_health")["data"]["state"], "FAILED");
    EXPECT_EQ(proc.call("ping")["data"]["message"], "pong");  // still serving
  }
  {
    // A model file whose name is not UTF-8: the error still makes a reply.
    slm_test::ScratchDir dir;
    // Uses its own folder, since the shared one already holds broken.gguf.
    ZorvinProcess proc(models_env(dir.path(), "\xFF.gguf", "not a model"));
    Json r = proc.call("slm_detect", chunk_payload("نص"));
    EXPECT_EQ(r["error"]["code"], "MODEL_LOAD_FAILED") << r.dump();
    EXPECT_EQ(proc.call("ping")["data"]["message"], "pong");
  }
  {
    // The model file is a working one, so the switch alone causes the refusal. The empty payload
    // shows that the switch is checked before the request's fields.
    ZorvinProcess proc(env_with("valid.gguf", nullptr, {{"ORVEK_SLM__ENABLED", "false"}}));
    for (const char* action : {"slm_detect", "slm_reload_model"}) {
      Json r = proc.call(action, Json::object());
      EXPECT_EQ(r["error"]["code"], "SLM_DISABLED");
      EXPECT_EQ(r["error"]["message"], "SLM is disabled in configuration");
    }
  }
}

// Loading the language model, not using it, is what releases the span model. The test therefore
// brings the span model to READY first, then tries a load that fails, one that succeeds, and a
// call that needs no load.
TEST_F(ZorvinSlm, LoadingReleasesTheSpanModel) {
  // A span model from the span-model tests' committed fixtures.
  const auto span_dir = models.path() / "gliner";
  std::filesystem::create_directories(span_dir);
  const std::filesystem::path span_fixtures = std::filesystem::path(ORVEK_SOURCE_DIR) / "zorvin/tests/gliner/fixtures";
  for (const char* f : {"model.onnx", "tokenizer.json"}) std::filesystem::copy_file(span_fixtures / f, span_dir / f);

  ZorvinProcess proc(env_with(""));
  const Json chunks = chunk_payload("أحمد سافر");
  auto span_state = [&] { return proc.call("gliner_health")["data"]["state"]; };
  ASSERT_TRUE(proc.call("gliner_detect", chunks)["success"]);
  ASSERT_EQ(span_state(), "READY");

  // No language model file: the span model stays.
  EXPECT_EQ(proc.call("slm_detect", chunks)["error"]["code"], "MODEL_NOT_FOUND");
  EXPECT_EQ(span_state(), "READY");

  // The language model loads and releases it.
  std::filesystem::copy_file(slm_test::fixture("valid.gguf"), models.path() / "slm" / "valid.gguf");
  // The earlier failure does not stick: this call finds the new file without a restart or
  // slm_reload_model.
  ASSERT_TRUE(proc.call("slm_detect", chunks)["success"]);
  EXPECT_EQ(span_state(), "NOT_LOADED");

  // Both stay loaded once the language model is up.
  ASSERT_TRUE(proc.call("gliner_detect", chunks)["success"]);
  ASSERT_TRUE(proc.call("slm_detect", chunks)["success"]);
  EXPECT_EQ(span_state(), "READY");
  EXPECT_EQ(proc.call("slm_health")["data"]["state"], "READY");
}
