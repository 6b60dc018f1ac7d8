// The recognition service in process: request checks, model folder and file
// lookup, the engine slot's states, page records and their errors.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <orvek/text/text.h>
#include "ocr/service.h"
#include "ocr_fixture.h"
#include "page_record.h"

namespace zorvin::ocr {
namespace {

using testing::ScratchDir;
using testing::TextLineSpec;

// Points RAPIDOCR_MODEL_DIR at `dir` for one test.
class ModelDirEnv : public orvek::testkit::ScopedEnv {
 public:
  explicit ModelDirEnv(const std::string& dir) : orvek::testkit::ScopedEnv("RAPIDOCR_MODEL_DIR", dir) {}
};

std::string page_png(const ScratchDir& dir, const std::string& name, std::vector<TextLineSpec> lines) {
  // The page is 700 x 160, which the box limits in the tests below rely on; without lines it stays
  // blank.
  testing::PageSpec page;
  page.width = 700;
  page.height = 160;
  page.lines = std::move(lines);
  const std::string path = dir.file(name);
  EXPECT_TRUE(testing::render_page(page, path));
  return path;
}

void expect_error(const HandlerResult& r, const std::string& code, const std::string& message) {
  // ASSERT returns from this helper only, which keeps error() from being read on a success; the
  // calling test goes on.
  ASSERT_FALSE(r.has_value()) << r->dump();
  EXPECT_EQ(r.error().code, code);
  EXPECT_EQ(r.error().message, message);
}

TEST(OcrService, RefusesBeforeLoadingAnything) {
  ScratchDir dir;
  // The folder is never created, so a request that got as far as the load would report
  // OCR_ENGINE_NOT_FOUND; the other codes show an earlier refusal.
  ModelDirEnv env(dir.file("nowhere"));
  SidecarConfig config;
  OcrEngine engine;
  struct Case {
    Json payload;
    std::string code, message;
  } cases[] = {
      {{{"source_type", "PDF"}},
       "NOT_IMPLEMENTED",
       "PDF OCR is host-side (Phase 06b); send rasterized images with source_type=image"},
      {{{"source_type", " image"}}, "OCR_FAILED", "unsupported source_type:  image"},
      {{{"source_type", "Tiff"}}, "OCR_FAILED", "unsupported source_type: tiff"},
      {{{"source_path", "/x.png"}}, "OCR_FAILED", "unsupported source_type: "},
      {{{"source_type", 3}}, "OCR_FAILED", "unsupported source_type: "},
      {nullptr, "OCR_FAILED", "unsupported source_type: "},
      // Accepted in any letter case: the load then finds no networks.
      {{{"source_type", "IMAGE"}}, "OCR_ENGINE_NOT_FOUND", "detection ONNX not found under " + dir.file("nowhere")},
      {{{"source_type", "Images"}}, "OCR_ENGINE_NOT_FOUND", "detection ONNX not found under " + dir.file("nowhere")},
  };
  // The source type is lowercased but not trimmed, so " image" fails and "Tiff" is reported as
  // tiff. An absent key, a number and a null payload are each treated as an empty type.
  for (const Case& c : cases) expect_error(process(config, engine, c.payload), c.code, c.message);

  config.ocr.enabled = false;
  // With OCR enabled the same payload gives NOT_IMPLEMENTED, so the switch is checked before the
  // type.
  expect_error(process(config, engine, {{"source_type", "pdf"}}), "OCR_DISABLED", "OCR is disabled in configuration");
  EXPECT_EQ(info(config)["enabled"], false);
  EXPECT_EQ(health(config, engine)["ready"], false);
}

TEST(OcrService, InfoAndHealthReportTheConfiguration) {
  SidecarConfig config;
  config.ocr.low_confidence_threshold = 0.6f;
  OcrEngine engine;
  // Comparing the whole dump fixes the key set and the defaults too; a new key must be added here.
  EXPECT_EQ(info(config).dump(),
            R"({"enabled":true,"engine":"rapidocr-onnx","include_blocks":true,"include_confidence":true,)"
            R"("languages":["ar","en"],"low_confidence_threshold":0.6000000238418579,"timeout_per_page_seconds":45,)"
            R"("timeout_seconds":120,"use_gpu":false,"workers":1})");
  EXPECT_EQ(health(config, engine).dump(),
            R"({"enabled":true,"engine":"rapidocr-onnx","init_error":null,"languages":["ar","en"],"ready":false})");
}

TEST(OcrService, MissingNetworksNameTheRoleAndLeaveTheSlotEmpty) {
  SKIP_WITHOUT_NETWORKS();
  SidecarConfig config;
  OcrEngine engine;
  // The page does not exist either; an error about networks shows that they are looked up before
  // the image is opened.
  const Json payload{{"source_type", "image"}, {"source_path", "/nonexistent.png"}};
  for (const auto& [skip, role] : {std::pair{"det", "detection"}, {"cls", "classifier"}, {"rec", "recognition"}}) {
    ScratchDir dir;
    testing::make_model_dir(dir.path(), skip);
    ModelDirEnv env(dir.path().string());
    expect_error(process(config, engine, payload), "OCR_ENGINE_NOT_FOUND",
                 std::string(role) + " ONNX not found under " + dir.path().string());
    // A missing file is reported to the caller but not stored, in contrast to a failed
    // initialisation in the next test.
    EXPECT_EQ(health(config, engine)["init_error"], nullptr);
    EXPECT_EQ(health(config, engine)["ready"], false);
  }
}

TEST(OcrService, FailedInitialisationIsKeptForHealth) {
  ScratchDir dir;
  // The names are accepted and the contents are not: lookup succeeds, and the failure comes from
  // loading.
  std::ofstream(dir.file("PP-OCRv6_det_small.onnx")) << "not a network";
  std::ofstream(dir.file("ch_ppocr_mobile_v2.0_cls.onnx")) << "not a network";
  std::ofstream(dir.file("en_PP-OCRv5_rec_mobile.onnx")) << "not a network";
  ModelDirEnv env(dir.path().string());
  SidecarConfig config;
  OcrEngine engine;
  auto r = process(config, engine, {{"source_type", "image"}, {"source_path", "/x.png"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "OCR_ENGINE_NOT_FOUND");
  EXPECT_THAT(r.error().message, ::testing::StartsWith("failed to initialize OCR: "));
  const Json h = health(config, engine);
  EXPECT_EQ(h["ready"], false);
  ASSERT_TRUE(h["init_error"].is_string());
  // Health stores the bare reason; the request's error puts the prefix in front of it.
  EXPECT_EQ("failed to initialize OCR: " + h["init_error"].get<std::string>(), r.error().message);
  engine.release_memory();
  EXPECT_EQ(health(config, engine)["init_error"], nullptr);
}

TEST(OcrService, ModelDirectoryRules) {
  using Env = std::map<std::string, std::string>;
  auto lookup = [](const Env& env) {
    // `env` is captured by value, so the returned lookup does not depend on the caller's map
    // staying alive.
    return [env](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional(it->second);
    };
  };
  // This variable names the folder itself: it is trimmed, no "ocr" is added, and it beats
  // MODEL_PATH.
  EXPECT_EQ(model_directory(lookup({{"RAPIDOCR_MODEL_DIR", "  /m/ocr \t"}, {"MODEL_PATH", "/x"}})), "/m/ocr");
  // White space alone counts as unset, so the next variable decides, and its value gets "ocr"
  // appended.
  EXPECT_EQ(model_directory(lookup({{"RAPIDOCR_MODEL_DIR", "   "}, {"ORVEK_MODELS__DIRECTORY", "/data/models"}})),
            "/data/models/ocr");
  // Here the result is a relative path, and MODEL_PATH is not consulted although it is set.
  EXPECT_EQ(model_directory(lookup({{"ORVEK_MODELS__DIRECTORY", ""}, {"MODEL_PATH", "/x"}})), "ocr");
  EXPECT_EQ(model_directory(lookup({{"MODEL_PATH", "/srv/models/"}})), "/srv/models/ocr");
}

TEST(OcrService, FindModelPrefersTheListDirectlyThenSearchesTheTree) {
  ScratchDir dir;
  const auto root = dir.path();
  std::filesystem::create_directories(root / "a" / "b");
  std::ofstream(root / "a" / "b" / "second.onnx") << "x";
  EXPECT_EQ(find_model(root, {"first.onnx", "second.onnx"}), root / "a" / "b" / "second.onnx");
  std::ofstream(root / "second.onnx") << "x";
  // The preferred name exists, but one level down; a file directly in the root wins even when it
  // is later in the list.
  std::ofstream(root / "a" / "first.onnx") << "x";
  EXPECT_EQ(find_model(root, {"first.onnx", "second.onnx"}), root / "second.onnx");  // step 1 wins
  // A link cycle is walked once.
  std::filesystem::create_directory_symlink(root, root / "a" / "b" / "loop");
  EXPECT_EQ(find_model(root, {"absent.onnx"}), std::nullopt);
  // A dangling link is no directory: the tree search takes it by its name.
  std::filesystem::create_directories(root / "d");
  std::filesystem::create_symlink(root / "gone.onnx", root / "d" / "dangling.onnx");
  EXPECT_EQ(find_model(root, {"dangling.onnx"}), root / "d" / "dangling.onnx");
  // A directory named like a model is not a model.
  std::filesystem::create_directories(root / "c" / "absent.onnx");
  EXPECT_EQ(find_model(root, {"absent.onnx"}), std::nullopt);
}

TEST(OcrService, TrimsUnicodeWhiteSpace) {
  // In UTF-8 these spaces take two and three bytes, so a trim that tests single bytes would miss
  // them.
  EXPECT_EQ(orvek::text::trim("\u00a0 text\u3000\n"), "text");
  EXPECT_EQ(orvek::text::trim(" \t "), "");
}

// The default corners form a slightly tilted box; the smallest and largest coordinates give [8,
// 18, 92, 42], the bbox expected below.
TextBlock block_of(std::string text, float score, std::vector<Point> points = {{10, 20}, {90, 18}, {92, 40}, {8, 42}}) {
  TextBlock block;
  block.box_points = std::move(points);
  block.text = std::move(text);
  block.text_score = score;
  return block;
}

TEST(OcrPageRecord, KeptBlocksGiveTextConfidenceBoxesAndWarning) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  OcrResult result;
  // The second and third blocks have no visible text and are dropped with their scores, so neither
  // 0.9 nor the NaN reaches the mean.
  result.text_blocks = {block_of(" Alpha\u3000", 1.2f), block_of(" \t", 0.9f), block_of("", nan),
                        block_of("Beta", 0.3f, {{16777217, 5}, {16777219, 5}, {16777219, 9}, {16777217, 9}})};
  const PageRecord page = page_record(result, 7, true, true, 0.5f);
  EXPECT_TRUE(page.has_text);
  // Keys in byte order; the 1.2 score is clamped in its block only, and the
  // page mean (1.2 + 0.3) / 2 is taken in 32-bit floats; box coordinates are
  // 32-bit floats too (16777217 is not one).
  EXPECT_EQ(page.record.dump(),
            R"({"blocks":[{"bbox":[8.0,18.0,92.0,42.0],"confidence":1.0,"text":"Alpha"},)"
            R"({"bbox":[16777216.0,5.0,16777220.0,9.0],"confidence":0.30000001192092896,"text":"Beta"}],)"
            R"("confidence":0.75,"page_number":7,"source":"ocr","text":"Alpha\nBeta","warning":null})");

  const PageRecord quiet = page_record(result, 1, false, false, 0.8f);
  EXPECT_EQ(quiet.record["confidence"], nullptr);
  EXPECT_EQ(quiet.record["blocks"], Json::array());
  EXPECT_EQ(quiet.record["warning"], "LOW_CONFIDENCE");  // decided without include_confidence

  OcrResult blank;
  // 0.1 is below the threshold, but with no kept block there is no mean to compare.
  blank.text_blocks = {block_of("  ", 0.1f), block_of("", nan)};
  const PageRecord empty = page_record(blank, 2, true, true, 0.5f);
  EXPECT_FALSE(empty.has_text);
  EXPECT_EQ(empty.record.dump(),
            R"({"blocks":[],"confidence":null,"page_number":2,"source":"ocr","text":"","warning":null})");
}

TEST(OcrPageRecord, WarningOnlyStrictlyBelowTheThreshold) {
  // The largest float below 0.6f; with one block the mean equals its score, so the case sits right
  // at the limit.
  const float below = std::nextafter(0.6f, 0.0f);
  const struct {
    float score;
    const char* warning;
  } cases[] = {{0.6f, nullptr}, {below, "LOW_CONFIDENCE"}, {std::numeric_limits<float>::infinity(), nullptr}};
  for (const auto& c : cases) {
    OcrResult result;
    result.text_blocks = {block_of("x", c.score)};
    const Json record = page_record(result, 1, true, true, 0.6f).record;
    // The null pointer needs its own branch: Json must become null, not a string made from it.
    EXPECT_EQ(record["warning"], c.warning ? Json(c.warning) : Json(nullptr)) << c.score;
  }
  OcrResult infinite;
  infinite.text_blocks = {block_of("x", std::numeric_limits<float>::infinity())};
  EXPECT_EQ(page_record(infinite, 1, true, true, 0.6f).record["confidence"], nullptr);  // not finite
}

// Each test gets its own fixture, and so an engine without networks. `env` is declared after
// `models` and destroyed before it, so the variable stops pointing at the folder before the folder
// goes.
class OcrServiceWithNetworks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::networks_available())
      GTEST_SKIP() << "recognition networks not in " << testing::networks_dir().string();
    testing::make_model_dir(models.path() / "deep" / "ocr");  // found by the tree search
    env = std::make_unique<ModelDirEnv>(models.path().string());
  }
  ScratchDir models, pages;
  std::unique_ptr<ModelDirEnv> env;
  SidecarConfig config;
  OcrEngine engine;
};

TEST_F(OcrServiceWithNetworks, RecognisesPagesIntoRecords) {
  const std::string one =
      page_png(pages, "p1.png", {{"Harbor Trading Company", 30, 30, 30}, {"Invoice 7781", 30, 95, 30}});
  const std::string blank = page_png(pages, "p2.png", {});
  config.ocr.low_confidence_threshold = 1.0f;  // every page is below it
  // The first page has no image_path and falls back to source_path. Of the page numbers only the
  // positive integer 3 is kept: 2.0, -1 and the string "2" each become 1.
  const Json payload{{"source_type", "images"},
                     {"document_id", 42},
                     {"source_path", one},
                     {"use_embedded_text", true},
                     {"pages", Json::array({Json{{"page_number", 3}}, Json{{"page_number", 2.0}, {"image_path", one}},
                                            Json{{"page_number", -1}, {"image_path", blank}},
                                            Json{{"page_number", "2"}, {"image_path", one}}})}};
  auto r = process(config, engine, payload);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ((*r)["document_id"], 42);
  // Pages one, two and four read the same image, which scores below 1.0, yet the code is listed
  // once.
  EXPECT_EQ((*r)["warnings"], Json::array({"LOW_CONFIDENCE"}));
  const Json& p = (*r)["pages"];
  ASSERT_EQ(p.size(), 4u);
  std::vector<int> numbers;
  for (const Json& page : p) numbers.push_back(page["page_number"].get<int>());
  EXPECT_THAT(numbers, ::testing::ElementsAre(3, 1, 1, 1));
  EXPECT_EQ(p[0]["text"], "Harbor Trading Company\nInvoice 7781");
  EXPECT_EQ(p[0]["source"], "ocr");
  EXPECT_EQ(p[0]["warning"], "LOW_CONFIDENCE");
  ASSERT_TRUE(p[0]["confidence"].is_number());
  EXPECT_GT(p[0]["confidence"].get<double>(), 0.8);
  ASSERT_EQ(p[0]["blocks"].size(), 2u);
  const Json& block = p[0]["blocks"][0];
  EXPECT_EQ(block["text"], "Harbor Trading Company");
  EXPECT_LE(block["confidence"].get<double>(), 1.0);
  const auto bbox = block["bbox"].get<std::vector<double>>();
  ASSERT_EQ(bbox.size(), 4u);
  // bbox is left, top, right, bottom. The line was drawn at (30, 30), and the box is expected to
  // start a little outside it; 95 is the top of the second line, so the bottom limit shows the
  // lines were not merged.
  EXPECT_LT(bbox[0], 30);
  EXPECT_LT(bbox[1], 30);
  EXPECT_GT(bbox[2], 300);
  EXPECT_LE(bbox[2], 700 + 50);
  EXPECT_LT(bbox[3], 95);
  // The blank page: no text, no confidence, no warning.
  EXPECT_EQ(p[2]["text"], "");
  EXPECT_EQ(p[2]["confidence"], nullptr);
  EXPECT_EQ(p[2]["blocks"], Json::array());
  EXPECT_EQ(p[2]["warning"], nullptr);
  // A request that recognised its pages gives the networks back.
  EXPECT_EQ(health(config, engine)["ready"], false);
}

TEST_F(OcrServiceWithNetworks, FlagsComeFromThePayloadElseTheConfiguration) {
  const std::string one = page_png(pages, "p1.png", {{"Confidence flags test", 30, 40, 32}});
  // Blocks are switched off by the configuration and confidence by the payload, which overrides
  // the configured default of true.
  config.ocr.include_blocks = false;
  auto r = process(config, engine, {{"source_type", "image"}, {"source_path", one}, {"include_confidence", false}});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  const Json& page = (*r)["pages"][0];
  EXPECT_EQ(page["confidence"], nullptr);
  EXPECT_EQ(page["blocks"], Json::array());
  EXPECT_EQ(page["warning"], nullptr);  // confident text, threshold 0.5
  EXPECT_EQ((*r)["document_id"], nullptr);
  EXPECT_EQ((*r)["warnings"], Json::array());
}

TEST_F(OcrServiceWithNetworks, FailuresAfterTheLoadKeepTheNetworks) {
  expect_error(process(config, engine, {{"source_type", "image"}, {"pages", Json::array()}}), "INVALID_IMAGE",
               "no image paths in request");
  // The empty list is refused only after the networks are loaded, and the error leaves them in
  // place.
  EXPECT_EQ(health(config, engine)["ready"], true);

  const std::string one = page_png(pages, "p1.png", {{"Readable first page", 30, 40, 32}});
  // The signature is that of a PNG, so the file passes the format stage and fails in decoding.
  std::ofstream(pages.file("broken.png")) << "\x89PNG\r\n\x1a\n garbage";
  // One bad page fails the whole request, even after a readable one; no partial result comes back.
  auto r =
      process(config, engine,
              {{"source_type", "image"},
               {"pages", Json::array({Json{{"image_path", one}}, Json{{"image_path", pages.file("broken.png")}}})}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "INVALID_IMAGE");
  EXPECT_THAT(r.error().message, ::testing::StartsWith("decode " + pages.file("broken.png") + ": "));
  EXPECT_EQ(health(config, engine)["ready"], true);

  expect_error(process(config, engine, {{"source_type", "image"}, {"source_path", pages.file("none.png")}}),
               "INVALID_IMAGE", "open " + pages.file("none.png") + ": No such file or directory (os error 2)");
  std::filesystem::create_directory(pages.file("dir.png"));
  auto dir = process(config, engine, {{"source_type", "image"}, {"source_path", pages.file("dir.png")}});
  ASSERT_FALSE(dir.has_value());
  EXPECT_THAT(dir.error().message, ::testing::StartsWith("format " + pages.file("dir.png") + ": "));
}

TEST_F(OcrServiceWithNetworks, PipelineFailureOnAPageKeepsTheNetworks) {
  // The direction classifier standing in for the recogniser: its two class
  // scores are no per-step output, so recognition fails on the first line.
  ScratchDir wrong;
  // Leaving out "rec" makes the link below the one recogniser in the folder.
  testing::make_model_dir(wrong.path(), "rec");
  std::filesystem::create_symlink(testing::networks_dir() / "ch_ppocr_mobile_v2.0_cls_infer.onnx",
                                  wrong.path() / "en_PP-OCRv5_rec_mobile.onnx");
  // Replaces the folder set in SetUp until the end of this test.
  ModelDirEnv here(wrong.path().string());
  const std::string one = page_png(pages, "p1.png", {{"Recogniser mix-up", 30, 40, 32}});
  expect_error(process(config, engine, {{"source_type", "image"}, {"source_path", one}}), "OCR_FAILED",
               "OCR inference failed: crnn_net output has fewer than three dimensions");
  // Loading succeeded and only the page failed, so the next request can use the networks at once.
  EXPECT_EQ(health(config, engine)["ready"], true);
}

TEST_F(OcrServiceWithNetworks, PagesWithoutTextFailAndReleaseTheNetworks) {
  const std::string blank = page_png(pages, "blank.png", {});
  // A blank page is accepted beside pages with text, as in RecognisesPagesIntoRecords; a request
  // with no text at all is an error.
  expect_error(process(config, engine, {{"source_type", "image"}, {"source_path", blank}}), "OCR_FAILED",
               "NO_TEXT_FOUND: OCR produced no text");
  // Recognition ran through, so the networks are released as after a success, and no
  // initialisation error is left behind.
  EXPECT_EQ(health(config, engine)["ready"], false);
  EXPECT_EQ(health(config, engine)["init_error"], nullptr);
}

}  // namespace
}  // namespace zorvin::ocr
