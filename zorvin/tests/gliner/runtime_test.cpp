// Span-model files and loading: settings parsing, model directory lookup,
// the load's failures and what it records about the network.
#include "gliner/runtime.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "fixture.h"

namespace {

using namespace gliner_test;
using namespace zorvin::gliner;
using Json = nlohmann::json;

// Parsing and clamping are separate stages: parse_raw_config returns either nothing or the values
// as written, with defaults for absent keys, and OnnxGlinerConfig::from_raw then raises values
// that are too small. A file with max_len 5 therefore parses as 5 and becomes 8 only when
// resolved.
TEST(GlinerSettings, ParsesOnlyWellFormedFiles) {
  struct Case {
    const char* text;
    bool parses;
    // In rows with parses set to false these are placeholders, since the loop moves on before
    // comparing them.
    std::uint64_t max_len, max_width;
    const char* pooling;
  };
  // Settings come as an object or as a positional array. The array puts max_width first and
  // max_len second, so [10, 256, "<e>"] gives max_len 256 and max_width 10, with pooling left at
  // its default because the array ends early; the fifth element is the pooling and a sixth makes
  // the whole text invalid. Numbers must be written as non-negative integers, so 5.0 and "384"
  // fail instead of being converted. A repeated key is an error only for a known setting:
  // "max_len" twice fails, "other" twice does not.
  const Case cases[] = {
      {R"({"max_len": 512, "max_width": 8, "subtoken_pooling": "mean", "model_name": "x", "span_mode": "markerV0"})",
       true, 512, 8, "mean"},
      {R"({})", true, 384, 12, "first"},
      {" [10, 256, \"<e>\"] \r\n\t", true, 256, 10, "first"},
      {R"([1, 2, "a", "b", "last"])", true, 2, 1, "last"},
      {R"([1, 2, "a", "b", "last", 6])", false, 0, 0, ""},
      {R"({"max_len": -1})", false, 0, 0, ""},
      {R"({"max_len": 5.0})", false, 0, 0, ""},
      {R"({"max_len": "384"})", false, 0, 0, ""},
      {R"({"max_width": null})", false, 0, 0, ""},
      {R"({"ent_token": 3})", false, 0, 0, ""},
      {R"({"max_len": 1, "max_len": 2})", false, 0, 0, ""},
      {R"({"other": 1, "other": 2})", true, 384, 12, "first"},
      {R"({"max_len": 100} x)", false, 0, 0, ""},
      {"\xEF\xBB\xBF{}", false, 0, 0, ""},
      {"{not json", false, 0, 0, ""},
      {"\"text\"", false, 0, 0, ""},
  };
  for (const auto& c : cases) {
    auto raw = parse_raw_config(c.text);
    ASSERT_EQ(raw.has_value(), c.parses) << c.text;
    // An expected failure has no value to read, so the dereferences below must not be reached.
    if (!raw) continue;
    EXPECT_EQ(raw->max_len, c.max_len) << c.text;
    EXPECT_EQ(raw->max_width, c.max_width) << c.text;
    EXPECT_EQ(raw->subtoken_pooling, c.pooling) << c.text;
  }
  // The lower limits are 8 for max_len and 1 for max_width: 5 becomes 8 and 0 becomes 1. The
  // values tried afterwards, 8 and 512, come back unchanged, which shows a floor and not a fixed
  // value.
  RawGlinerConfig small;
  small.max_len = 5;
  small.max_width = 0;
  auto resolved = OnnxGlinerConfig::from_raw(small);
  EXPECT_EQ(resolved.max_len, 8u);
  EXPECT_EQ(resolved.max_width, 1u);
  small.max_len = 8;
  EXPECT_EQ(OnnxGlinerConfig::from_raw(small).max_len, 8u);
  small.max_len = 512;
  EXPECT_EQ(OnnxGlinerConfig::from_raw(small).max_len, 512u);
}

// onnx_dir answers with the directory to load from: the given one if it holds model.onnx, the
// parent if the path is itself an .onnx file, or else an immediate subdirectory holding
// model.onnx. Other paths give no value.
TEST(GlinerFiles, OnnxDirLooksOneLevelDeep) {
  ScratchDir tmp;
  const auto& root = tmp.path();
  fs::create_directories(root / "direct");
  write_file(root / "direct" / "model.onnx", "x");
  EXPECT_EQ(onnx_dir(root / "direct"), root / "direct");

  // A network under another name is accepted only when the path names the file; searching its
  // directory looks for model.onnx alone.
  fs::create_directories(root / "named");
  write_file(root / "named" / "other.onnx", "x");
  EXPECT_EQ(onnx_dir(root / "named" / "other.onnx"), root / "named");
  EXPECT_FALSE(onnx_dir(root / "named").has_value());

  fs::create_directories(root / "parent" / "a");
  fs::create_directories(root / "parent" / "b");
  write_file(root / "parent" / "a" / "model.onnx", "x");
  write_file(root / "parent" / "b" / "model.onnx", "x");
  // Directory iteration has no specified order, so either sibling is a correct answer and callers
  // cannot rely on which one they get.
  auto found = onnx_dir(root / "parent");
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(*found == root / "parent" / "a" || *found == root / "parent" / "b");

  fs::create_directories(root / "deep" / "x" / "y");
  write_file(root / "deep" / "x" / "y" / "model.onnx", "x");
  EXPECT_FALSE(onnx_dir(root / "deep").has_value());
  EXPECT_FALSE(onnx_dir(root / "missing").has_value());
  // The link's target is never created, so the entry exists while the path behind it does not; the
  // lookup has to give no value here too.
  fs::create_symlink(root / "nowhere", root / "dangling");
  EXPECT_FALSE(onnx_dir(root / "dangling").has_value());
  write_file(root / "plain.txt", "x");
  EXPECT_FALSE(onnx_dir(root / "plain.txt").has_value());
}

// Walks the candidates from the explicit argument through the environment to the working
// directory. Each step arranges the files and variables so that only the candidate under test can
// succeed.
TEST(GlinerFiles, ResolveModelDirCandidateOrder) {
  ScratchDir tmp;
  const auto& root = tmp.path();
  fs::create_directories(root / "env" / "gliner");
  write_file(root / "env" / "gliner" / "model.onnx", "x");
  fs::create_directories(root / "models" / "gliner");
  write_file(root / "models" / "gliner" / "model.onnx", "x");
  fs::create_directories(root / "cwd");
  // The working directory belongs to the whole process, so it is saved here and put back at the
  // end, before tmp goes out of scope. The checks in between use EXPECT, which does not return on
  // failure and so does not skip the restore.
  auto old_cwd = fs::current_path();
  fs::current_path(root / "cwd");  // no data/models below it

  using Env = std::map<std::string, std::string>;
  // The inner lambda copies env, because the parameter is gone by the time resolve_model_dir calls
  // it. An absent name gives nullopt while a variable set to "" gives an empty string, and the
  // cases below need that difference.
  auto lookup = [](Env env) {
    return [env](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
  };
  EXPECT_FALSE(resolve_model_dir("", lookup({})).has_value());
  EXPECT_FALSE(resolve_model_dir("   ", lookup({})).has_value());
  EXPECT_EQ(resolve_model_dir((root / "env" / "gliner").string(), lookup({})), root / "env" / "gliner");
  // An empty ORVEK_GLINER_MODEL_DIR finds nothing and the search goes on.
  EXPECT_EQ(resolve_model_dir(
                "", lookup({{"ORVEK_GLINER_MODEL_DIR", ""}, {"ORVEK_MODELS__DIRECTORY", (root / "models").string()}})),
            root / "models" / "gliner");
  // With both base variables set only the first counts.
  EXPECT_FALSE(resolve_model_dir("", lookup({{"ORVEK_MODELS__DIRECTORY", (root / "none").string()},
                                             {"MODEL_PATH", (root / "models").string()}}))
                   .has_value());
  // A base variable names the parent: "gliner" is appended to it, so root/env resolves to
  // root/env/gliner.
  EXPECT_EQ(resolve_model_dir("", lookup({{"MODEL_PATH", (root / "env").string()}})), root / "env" / "gliner");
  // A development checkout below the working directory.
  fs::create_directories(root / "cwd" / "data" / "models" / "gliner");
  // Created only now, since the earlier lookups with an empty environment had to fail. The result
  // stays relative, and path equality compares text, so the leading "./" is part of what is
  // expected.
  write_file(root / "cwd" / "data" / "models" / "gliner" / "model.onnx", "x");
  EXPECT_EQ(resolve_model_dir("", lookup({})), fs::path("./data/models/gliner"));
  fs::current_path(old_cwd);
}

// The device word is matched as a whole and without regard to case: "CUDA" and "Cuda" are recorded
// as "cuda", while "cuda:0" and "gpu" fall back to "cpu".
TEST(GlinerLoad, DefaultsSettingsFallbackAndRecordedFacts) {
  ScratchDir tmp;
  make_model_dir(tmp.path() / "a", "model.onnx");
  auto model = OnnxGliner::load(tmp.path() / "a", "CUDA");
  ASSERT_TRUE(model.has_value()) << model.error();
  const auto& m = **model;
  EXPECT_EQ(m.config().max_len, 384u);
  EXPECT_EQ(m.config().max_width, 12u);
  EXPECT_EQ(m.config().ent_token, "<<ENT>>");
  EXPECT_EQ(m.config().sep_token, "<<SEP>>");
  EXPECT_EQ(m.config().subtoken_pooling, "first");
  EXPECT_EQ(m.device(), "cuda");
  EXPECT_TRUE(m.span_mask_is_bool());
  EXPECT_EQ(m.pad(), 0u);
  EXPECT_EQ(m.input_names(), (std::vector<std::string>{"input_ids", "attention_mask", "words_mask", "text_lengths",
                                                       "span_idx", "span_mask"}));

  // The negative max_len makes this settings text invalid, so loading goes on to config.json
  // beside it, whose 5 and 0 are then raised to 8 and 1.
  make_model_dir(tmp.path() / "b", "model_i64.onnx", true, R"({"max_len": -4})");
  write_file(tmp.path() / "b" / "config.json", R"({"max_len": 5, "max_width": 0})");
  auto b = OnnxGliner::load(tmp.path() / "b", "cuda:0");
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_FALSE((*b)->span_mask_is_bool());
  EXPECT_EQ((*b)->config().max_len, 8u);
  EXPECT_EQ((*b)->config().max_width, 1u);
  EXPECT_EQ((*b)->device(), "cpu");

  make_model_dir(tmp.path() / "bare", "model_bare.onnx");
  auto bare = OnnxGliner::load(tmp.path() / "bare", "gpu");
  ASSERT_TRUE(bare.has_value()) << bare.error();
  // False has two causes: the mask input is of integer type, as in the case above, or the network
  // has no span_mask input, as here.
  EXPECT_FALSE((*bare)->span_mask_is_bool());
  EXPECT_EQ((*bare)->input_names(),
            (std::vector<std::string>{"input_ids", "attention_mask", "words_mask", "span_idx"}));
  EXPECT_EQ((*bare)->device(), "cpu");

  // Now both settings files are malformed, and the load still succeeds with the default 384. It is
  // also given the path of the model file instead of its directory.
  write_file(tmp.path() / "b" / "config.json", "[");
  auto c = OnnxGliner::load(tmp.path() / "b" / "model.onnx", "Cuda");
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_EQ((*c)->config().max_len, 384u);
  EXPECT_EQ((*c)->device(), "cuda");
}

TEST(GlinerLoad, FailuresCarryTheirMessages) {
  ScratchDir tmp;
  const auto& root = tmp.path();
  make_model_dir(root / "other", "", true);
  // Naming net.onnx satisfies onnx_dir, which returns the parent, but load then wants model.onnx
  // by name and reports it missing.
  fs::copy_file(fixtures() / "model.onnx", root / "other" / "net.onnx");
  auto dir = onnx_dir(root / "other" / "net.onnx");
  ASSERT_TRUE(dir.has_value());
  auto r = OnnxGliner::load(*dir, "cpu");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "model.onnx not found under " + (root / "other").string());

  make_model_dir(root / "notok", "model.onnx", false);
  r = OnnxGliner::load(root / "notok", "cpu");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "tokenizer.json not found under " + (root / "notok").string());

  make_model_dir(root / "badtok", "model.onnx", false);
  Json spec = tokenizer_json();
  spec["model"]["type"] = "WordPiece";
  write_file(root / "badtok" / "tokenizer.json", spec.dump());
  r = OnnxGliner::load(root / "badtok", "cpu");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("failed loading tokenizer: ")) << r.error();
  EXPECT_NE(r.error().find("WordPiece"), std::string::npos);

  make_model_dir(root / "garbage", "", true);
  std::string noise(4096, '\0');
  // The bytes are computed and not random, so each run loads the same content: index 1 gives
  // 2654435761 >> 13 = 324027, whose low byte is 187.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  write_file(root / "garbage" / "model.onnx", noise);
  r = OnnxGliner::load(root / "garbage", "cpu");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("onnxruntime load model: ")) << r.error();
  // The file is there but unreadable as a model, so the message must not read like a missing file.
  EXPECT_EQ(r.error().find("not found"), std::string::npos) << r.error();
}

// The first check cannot tell a found [PAD] from the fallback, as both give 0. Moving the added
// token to id 7 under the name <pad> does: 7 can only come from finding that token, and from its
// own id, not from position 0 in the vocabulary.
TEST(GlinerLoad, PadIdPrefersPadThenLowerPad) {
  Json spec = tokenizer_json();
  auto with = Tokenizer::from_json(spec.dump());
  ASSERT_TRUE(with.has_value());
  EXPECT_EQ(pad_id(*with), 0u);
  // Rename [PAD] to <pad> (id 0 stays) and give <pad> a distinct id instead.
  spec["added_tokens"][0]["content"] = "<pad>";
  spec["model"]["vocab"][0][0] = "<pad>";
  spec["added_tokens"][0]["id"] = 7;
  auto lower = Tokenizer::from_json(spec.dump());
  ASSERT_TRUE(lower.has_value());
  EXPECT_EQ(pad_id(*lower), 7u);
  // With neither name present the result is 0 and not an error.
  spec["added_tokens"][0]["content"] = "<nothing>";
  spec["model"]["vocab"][0][0] = "<nothing>";
  auto none = Tokenizer::from_json(spec.dump());
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(pad_id(*none), 0u);
}

}  // namespace
