// The four "gliner_*" actions through the zorvin binary with the fixture
// span model: lazy loading and its failures, the detection records, batches,
// payload readings and the engine's reported state.
#include <gtest/gtest.h>

#include "fixture.h"
#include "process.h"

namespace {

using namespace gliner_test;
using zorvin::testing::ZorvinProcess;
using Json = nlohmann::json;

// The name expected in info, health and the not-found message when ORVEK_GLINER__MODEL is not set.
constexpr const char* kDefaultModel = "Orvek/orvek-gliner-saudi-pii-v2-onnx";

// A zorvin whose models directory is `models` and whose working directory
// holds no development checkout.
struct Service {
  // Must stay declared before proc: members are built in declaration order and proc's initializer
  // reads this path. Destruction runs in reverse, so proc goes before the directory it was started
  // in.
  ScratchDir cwd;
  ZorvinProcess proc;
  Service(std::map<std::string, std::string> env) : proc(std::move(env), cwd.path().string()) {}
  Json call(const std::string& action, const Json& payload = nullptr) { return proc.call(action, payload); }
};

// Compares only the start of the message, because the rest may hold library text or paths. The
// ASSERT leaves this helper alone, so the calling test carries on after a failure here.
void expect_error(const Json& r, const std::string& code, const std::string& message_start) {
  ASSERT_FALSE(r["success"].get<bool>()) << r.dump();
  EXPECT_EQ(r["error"]["code"], code) << r.dump();
  EXPECT_TRUE(r["error"]["message"].get<std::string>().starts_with(message_start)) << r.dump();
}

// Starting the binary and asking for info or health loads nothing; the first detect triggers the
// load. That is why the state is NOT_LOADED with null error and time at first, and FAILED only
// after a request that needed the model.
TEST(GlinerService, FreshStateAndNoModelAnywhere) {
  ScratchDir models;
  Service s({{"ORVEK_MODELS__DIRECTORY", models.path().string()}});
  Json info = s.call("gliner_info")["data"];
  EXPECT_EQ(info["state"], "NOT_LOADED");
  EXPECT_TRUE(info["load_error"].is_null());
  EXPECT_TRUE(info["load_ms"].is_null());
  EXPECT_TRUE(info["models_gliner_path"].is_null());
  EXPECT_EQ(info["model_version"], "");
  EXPECT_EQ(info["resolved_device"], "cpu");
  EXPECT_EQ(info["timeout_seconds"], 300);
  EXPECT_EQ(info["runtime"], "onnx");
  EXPECT_EQ(info["labels"].size(), 17u);
  // The setting is held as a 32-bit float, so the reply equals 0.4f widened to double; comparing
  // with the literal 0.4 would fail.
  EXPECT_EQ(info["confidence_threshold"].get<double>(), static_cast<double>(0.4f));
  Json health = s.call("gliner_health")["data"];
  EXPECT_EQ(health, (Json{{"device", "cpu"},
                          {"enabled", true},
                          {"model", kDefaultModel},
                          {"ready", false},
                          {"runtime", "onnx"},
                          {"state", "NOT_LOADED"}}));

  const std::string message =
      std::string("model not found: ") + kDefaultModel + " (expected model.onnx under local GLiNER path)";
  // The second round shows that a failed load leaves the service answering with the same error and
  // state.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Json r = s.call("gliner_detect", Json::object());  // no chunks: the load comes first
    expect_error(r, "MODEL_NOT_FOUND", message);
    // The helper above matched a prefix only; this pins the full text, which must also reappear
    // unchanged as load_error.
    EXPECT_EQ(r["error"]["message"], message);
    info = s.call("gliner_info")["data"];
    EXPECT_EQ(info["state"], "FAILED");
    EXPECT_EQ(info["load_error"], message);
  }
  expect_error(s.call("gliner_reload_model"), "MODEL_NOT_FOUND", "model not found: ");
}

// The information reply as it leaves on the wire: every key, in byte order,
// and the threshold widened from its 32-bit value.
TEST(GlinerService, InfoKeysAndNumberFormsOnTheWire) {
  ScratchDir models;
  Service s({{"ORVEK_MODELS__DIRECTORY", models.path().string()}, {"ORVEK_GLINER__BATCH_SIZE", "0"}});
  // Sent and read as raw text because a parsed Json object sorts its keys and turns numbers into
  // values, hiding both things this test looks at.
  ASSERT_TRUE(s.proc.send_raw(R"({"id":"i","version":"1.0","action":"gliner_info","timestamp":"t"})"
                              "\n"));
  auto line = s.proc.read_line();
  ASSERT_TRUE(line.has_value());
  // Cuts off whatever precedes the data object, so that keys of the surrounding reply are not
  // matched. The text now begins with "data":, which puts even the first key at a position above
  // the initial 0 of last.
  const std::string data_text = line->substr(line->find("\"data\":"));
  const char* keys[] = {"batch_size",
                        "confidence_threshold",
                        "device",
                        "enabled",
                        "labels",
                        "load_error",
                        "load_ms",
                        "model",
                        "model_version",
                        "models_gliner_enabled",
                        "models_gliner_path",
                        "resolved_device",
                        "runtime",
                        "state",
                        "timeout_seconds"};
  std::size_t last = 0;
  for (const char* key : keys) {
    // The opening quote and the colon belong to the pattern: without them "device" would also
    // match inside "resolved_device", and "model" inside "model_version".
    auto at = data_text.find("\"" + std::string(key) + "\":");
    ASSERT_NE(at, std::string::npos) << key << " in " << *line;
    EXPECT_GT(at, last) << key << " out of order in " << *line;
    last = at;
  }
  // The comma in the pattern fixes where the number ends, so a form with further digits would not
  // match.
  EXPECT_NE(data_text.find(R"("confidence_threshold":0.4000000059604645,)"), std::string::npos) << *line;
  const Json data = Json::parse(*line)["data"];
  // The loop proves that each listed key is present; the count proves that there is no other.
  EXPECT_EQ(data.size(), std::size(keys)) << data.dump();
  EXPECT_EQ(data["batch_size"], 0);
  EXPECT_EQ(data["device"], "cpu");
  EXPECT_EQ(data["enabled"], true);
  EXPECT_EQ(data["model"], kDefaultModel);
  EXPECT_EQ(data["models_gliner_enabled"], true);
}

// Separates the two error codes: a missing file gives MODEL_NOT_FOUND, while a file that exists
// but cannot be used gives MODEL_LOAD_FAILED.
TEST(GlinerService, BrokenModelDirectories) {
  ScratchDir root;
  make_model_dir(root.path() / "no_tokenizer", "model.onnx", false);
  make_model_dir(root.path() / "corrupt", "", true);
  write_file(root.path() / "corrupt" / "model.onnx", std::string(2048, '\x5a'));
  make_model_dir(root.path() / "bad_tokenizer", "model.onnx", false);
  Json spec = tokenizer_json();
  spec["pre_tokenizer"] = Json{{"type", "ByteLevel"}};
  write_file(root.path() / "bad_tokenizer" / "tokenizer.json", spec.dump());
  struct Case {
    const char* dir;
    const char* code;
    std::string message;
  };
  const Case cases[] = {
      {"no_tokenizer", "MODEL_NOT_FOUND", "tokenizer.json not found under " + (root.path() / "no_tokenizer").string()},
      {"corrupt", "MODEL_LOAD_FAILED", "onnxruntime load model: "},
      {"bad_tokenizer", "MODEL_LOAD_FAILED", "failed loading tokenizer: unsupported pre_tokenizer type: ByteLevel"},
  };
  for (const auto& c : cases) {
    // A new process for each case, so that the FAILED state checked below stems from this
    // directory and not from the previous one.
    Service s({{"ORVEK_GLINER_MODEL_DIR", (root.path() / c.dir).string()}});
    expect_error(s.call("gliner_detect", Json{{"chunks", Json::array({Json{{"text", "riyadh"}}})}}), c.code, c.message);
    EXPECT_EQ(s.call("gliner_info")["data"]["state"], "FAILED") << c.dir;
  }
}

TEST(GlinerService, DetectRecordsBatchesAndPayloadReadings) {
  ScratchDir models;
  make_model_dir(models.path() / "gliner", "model.onnx");
  Service s({{"ORVEK_MODELS__DIRECTORY", models.path().string()},
             {"ORVEK_GLINER__MODEL", "acme/span-v2.1-onnx"},
             {"ORVEK_GLINER__DEVICE", "CUDA"}});
  // Entries that cannot yield a span still take up a position. The second is no object, the sixth
  // has empty text and the eighth matches no label, yet the last entry is still called chunk_9.
  // Ten entries less these three leave the seven entities expected.
  Json chunks = Json::array({
      Json{{"id", "c-a"}, {"text", "the court in riyadh"}, {"page_start", 3}},
      "not an object",
      Json{{"text", "john smith met mary"}, {"page_start", "3"}},
      Json{{"text", "رفع دعوى أمام المحكمة العامة"}, {"page_start", 3.0}},
      Json{{"text", "riyadh"}, {"page_start", -1}},
      Json{{"text", ""}},
      Json{{"id", 7}, {"text", "riyadh"}},
      Json{{"text", "nothing here"}},
      Json{{"text", "riyadh"}},
      Json{{"text", "riyadh"}, {"page_start", 0}},
  });
  Json payload{{"chunks", chunks},
               {"labels", Json::array({"  riyadh ", "", 5, "john smith", "المحكمة"})},
               {"document_id", 42},
               {"regex_entities", Json::array({Json{{"label", "X"}}})}};
  Json r = s.call("gliner_detect", payload);
  ASSERT_TRUE(r["success"].get<bool>()) << r.dump();
  const Json& d = r["data"];
  EXPECT_EQ(d["document_id"], 42);
  const Json& ents = d["entities"];
  ASSERT_EQ(ents.size(), 7u) << ents.dump(1);
  // The duration differs from run to run, so it is copied from the reply itself; comparing the
  // whole object still fixes the set of keys. The chunk count is 10 because it includes the
  // entries that were skipped.
  EXPECT_EQ(d["stats"], (Json{{"chunks", 10},
                              {"device", "cuda"},
                              {"duration_ms", d["stats"]["duration_ms"]},
                              {"entities", 7},
                              {"model", "acme/span-v2.1-onnx"}}));
  // Each entity carries its label twice: label is upper-cased with spaces as underscores, so "john
  // smith" becomes JOHN_SMITH, while the metadata keeps the trimmed request label. Arabic has no
  // case and stays as it is. The page is a Json so that a row can expect null as well as a number.
  struct Want {
    const char* chunk;
    const char* label;
    const char* meta;
    Json page;
    const char* batch;
  };
  // A chunk without a string id is named after its position in the request, so the numeric id 7 is
  // ignored in favour of chunk_6. A page survives only if page_start is a non-negative integer: 3
  // and 0 are kept, while "3", 3.0 and -1 become null. Entities follow the order of the chunks,
  // and batch ids count from batch_0.
  const Want want[] = {
      {"c-a", "RIYADH", "riyadh", 3, "batch_0"},
      {"chunk_2", "JOHN_SMITH", "john smith", nullptr, "batch_0"},
      {"chunk_3", "المحكمة", "المحكمة", nullptr, "batch_0"},
      {"chunk_4", "RIYADH", "riyadh", nullptr, "batch_1"},
      {"chunk_6", "RIYADH", "riyadh", nullptr, "batch_1"},
      {"chunk_8", "RIYADH", "riyadh", nullptr, "batch_2"},
      {"chunk_9", "RIYADH", "riyadh", 0, "batch_2"},
  };
  for (std::size_t i = 0; i < ents.size(); ++i) {
    const Json& e = ents[i];
    EXPECT_EQ(e["chunk"], want[i].chunk) << i;
    EXPECT_EQ(e["label"], want[i].label) << i;
    EXPECT_EQ(e["metadata"], (Json{{"label", want[i].meta}, {"model", "acme/span-v2.1-onnx"}})) << i;
    EXPECT_EQ(e["page"], want[i].page) << i;
    EXPECT_EQ(e["source"], "gliner");
    // The model version is taken from the configured name, "2.1" out of "span-v2.1", and the
    // device is the resolved lower-case form, not the configured "CUDA".
    EXPECT_EQ(e["provenance"], (Json{{"batch_id", want[i].batch},
                                     {"device", "cuda"},
                                     {"model", "acme/span-v2.1-onnx"},
                                     {"model_version", "2.1"},
                                     {"source", "gliner"},
                                     {"threshold", static_cast<double>(0.4f)}}))
        << i;
    // The text form of a version 4 UUID: 36 characters, with the version digit at index 14, after
    // eight digits, a hyphen, four digits and a hyphen.
    EXPECT_EQ(e["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(e["id"].get<std::string>()[14], '4');
    EXPECT_GT(e["confidence"].get<double>(), 0.99);
  }
  // These two entities share text and label and differ only by chunk, so the id must not be
  // derived from the content alone.
  EXPECT_NE(ents[0]["id"], ents[3]["id"]);
  EXPECT_EQ(ents[0]["start"], 13);
  EXPECT_EQ(ents[0]["end"], 19);
  EXPECT_EQ(ents[0]["text"], "riyadh");
  // Arabic offsets count bytes, two per letter.
  EXPECT_EQ(ents[2]["start"], 25);
  // The three words before the match have 3, 4 and 4 letters, so 22 bytes plus three spaces put
  // the start at 25; seven letters of two bytes then end at 39.
  EXPECT_EQ(ents[2]["end"].get<int>() - ents[2]["start"].get<int>(), 2 * 7);

  Json info = s.call("gliner_info")["data"];
  EXPECT_EQ(info["state"], "READY");
  EXPECT_GT(info["load_ms"].get<double>(), 0.0);
  EXPECT_EQ(info["model_version"], "2.1");
  EXPECT_EQ(info["models_gliner_path"], (models.path() / "gliner").string());
  EXPECT_EQ(info["resolved_device"], "cuda");
  // The configured spelling is reported as given, next to the normalized resolved_device.
  EXPECT_EQ(info["device"], "CUDA");
  EXPECT_TRUE(s.call("gliner_health")["data"]["ready"].get<bool>());

  // Thresholds: a JSON text is ignored, the number 1 lets nothing through.
  Json one{{"chunks", Json::array({Json{{"text", "riyadh"}}})}, {"labels", Json::array({"riyadh"})}};
  one["confidence_threshold"] = "0.9";
  r = s.call("gliner_detect", one);
  EXPECT_EQ(r["data"]["entities"].size(), 1u) << r.dump();
  EXPECT_TRUE(r["data"]["document_id"].is_null());
  one["confidence_threshold"] = 1;
  EXPECT_EQ(s.call("gliner_detect", one)["data"]["entities"].size(), 0u);
  // An empty label list falls back to the configured labels.
  one.erase("confidence_threshold");
  one["labels"] = Json::array();
  EXPECT_TRUE(s.call("gliner_detect", one)["success"].get<bool>());

  // With a model loaded the request gets as far as the chunk check. Without one, a request lacking
  // chunks ends in MODEL_NOT_FOUND, because loading comes first.
  expect_error(s.call("gliner_detect", Json{{"chunks", Json::array()}}), "EMPTY_CHUNKS",
               "no chunks provided for GLiNER detection");
  // A value that is not an array counts as no chunks, even though it is text that could be
  // searched.
  expect_error(s.call("gliner_detect", Json{{"chunks", "riyadh"}}), "EMPTY_CHUNKS", "no chunks provided");
  // Reloading works on a model that is already READY and ends in the same state and path.
  r = s.call("gliner_reload_model");
  ASSERT_TRUE(r["success"].get<bool>()) << r.dump();
  EXPECT_EQ(r["data"]["state"], "READY");
  EXPECT_EQ(r["data"]["models_gliner_path"], (models.path() / "gliner").string());
}

TEST(GlinerService, BatchSizeZeroAndOutputOfOtherRank) {
  ScratchDir models;
  make_model_dir(models.path() / "gliner", "model.onnx");
  make_model_dir(models.path() / "rank2", "model_rank2.onnx");
  Json payload{{"chunks", Json::array({Json{{"text", "riyadh"}}, Json{{"text", "riyadh"}}})},
               {"labels", Json::array({"riyadh"})}};
  {
    // A batch size of 0 works as 1 when detecting, so the two chunks land in batch_0 and batch_1,
    // while info goes on reporting the configured 0.
    Service s({{"ORVEK_MODELS__DIRECTORY", models.path().string()}, {"ORVEK_GLINER__BATCH_SIZE", "0"}});
    Json r = s.call("gliner_detect", payload);
    ASSERT_EQ(r["data"]["entities"].size(), 2u) << r.dump();
    EXPECT_EQ(r["data"]["entities"][0]["provenance"]["batch_id"], "batch_0");
    EXPECT_EQ(r["data"]["entities"][1]["provenance"]["batch_id"], "batch_1");
    // The default name carries "v2" without a decimal part and yields "unknown", unlike "v2.1" in
    // the test above.
    EXPECT_EQ(r["data"]["entities"][0]["provenance"]["model_version"], "unknown");
    EXPECT_EQ(s.call("gliner_info")["data"]["batch_size"], 0);
  }
  // This variable names the model directory itself, with no "gliner" appended. Scores of rank 2
  // are read as no spans found, so the request succeeds with an empty list.
  Service s({{"ORVEK_GLINER_MODEL_DIR", (models.path() / "rank2").string()}});
  Json r = s.call("gliner_detect", payload);
  ASSERT_TRUE(r["success"].get<bool>()) << r.dump();
  EXPECT_TRUE(r["data"]["entities"].empty());
}

TEST(GlinerService, InferenceFailuresKeepTheModel) {
  ScratchDir models;
  make_model_dir(models.path() / "extra", "model_extra.onnx");
  make_model_dir(models.path() / "strict", "model.onnx", false);
  Json spec = tokenizer_json();
  // With neither byte fallback nor an unknown token, a character outside the vocabulary cannot be
  // encoded. The tokenizer still loads, so the failure appears only when a text holds such a
  // character.
  spec["model"]["byte_fallback"] = false;
  spec["model"]["unk_id"] = nullptr;
  write_file(models.path() / "strict" / "tokenizer.json", spec.dump());
  Json good{{"chunks", Json::array({Json{{"text", "riyadh"}}})}, {"labels", Json::array({"riyadh"})}};
  {
    Service s({{"ORVEK_GLINER_MODEL_DIR", (models.path() / "extra").string()}});
    expect_error(s.call("gliner_detect", good), "INFERENCE_FAILED", "inference failed: run: ");
    // A failed run is an error of the request, not of the model: the state stays READY and does
    // not turn to FAILED.
    EXPECT_EQ(s.call("gliner_info")["data"]["state"], "READY");
  }
  // The second batch fails: nothing of the first comes back; the next request works.
  Service s({{"ORVEK_GLINER_MODEL_DIR", (models.path() / "strict").string()}, {"ORVEK_GLINER__BATCH_SIZE", "1"}});
  Json bad{{"chunks", Json::array({Json{{"text", "riyadh"}}, Json{{"text", "smile \U0001F600"}}})},
           {"labels", Json::array({"riyadh"})}};
  Json r = s.call("gliner_detect", bad);
  expect_error(r, "INFERENCE_FAILED", "inference failed: tokenize: ");
  // A request yields all of its entities or none, so a caller cannot mistake a partial result for
  // a complete one.
  EXPECT_TRUE(r["data"].is_null());
  r = s.call("gliner_detect", good);
  ASSERT_TRUE(r["success"].get<bool>()) << r.dump();
  EXPECT_EQ(r["data"]["entities"].size(), 1u);
}

TEST(GlinerService, DirectoryNameThatIsNotUtf8IsReportedWithReplacement) {
  ScratchDir root;
  // The byte 0xFF cannot occur in UTF-8, and JSON text has to be UTF-8, so the path cannot be put
  // into a reply unchanged.
  make_model_dir(root.path() / "m\xff", "model.onnx");
  // Only the parent is configured. The odd name is met while searching one level down, not passed
  // in through the environment.
  Service s({{"ORVEK_GLINER_MODEL_DIR", root.path().string()}});
  Json r = s.call("gliner_reload_model");
  ASSERT_TRUE(r["success"].get<bool>()) << r.dump();
  // The single invalid byte becomes one U+FFFD, so the reported path is for display and does not
  // name the directory on disk. Detection below still works with the loaded model.
  EXPECT_EQ(r["data"]["models_gliner_path"], (root.path() / "m").string() + "\uFFFD");
  r = s.call("gliner_detect",
             Json{{"chunks", Json::array({Json{{"text", "riyadh"}}})}, {"labels", Json::array({"riyadh"})}});
  EXPECT_EQ(r["data"]["entities"].size(), 1u) << r.dump();
}

TEST(GlinerService, DisabledAreaStillAnswersInfoAndHealth) {
  ScratchDir models;
  // A usable model is in place, so the refusals below can only come from the setting.
  make_model_dir(models.path() / "gliner", "model.onnx");
  Service s({{"ORVEK_MODELS__DIRECTORY", models.path().string()}, {"ORVEK_GLINER__ENABLED", "false"}});
  Json payload{{"chunks", Json::array({Json{{"text", "riyadh"}}})}};
  expect_error(s.call("gliner_detect", payload), "GLINER_DISABLED", "GLiNER is disabled in configuration");
  expect_error(s.call("gliner_reload_model"), "GLINER_DISABLED", "GLiNER is disabled in configuration");
  EXPECT_EQ(s.call("gliner_info")["data"]["enabled"], false);
  // The refused detect and reload calls return before loading, which leaves the state untouched.
  EXPECT_EQ(s.call("gliner_health")["data"]["state"], "NOT_LOADED");
}

}  // namespace
