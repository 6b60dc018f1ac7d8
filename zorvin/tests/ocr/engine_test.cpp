// Recognition of drawn pages with the real networks, in process: words,
// block order, boxes, turned pages, edges, noise, empty pages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "engine/ocr_lite_internal.h"
#include "ocr_fixture.h"

namespace zorvin::ocr::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

PageSpec page_of(int width, int height, std::vector<TextLineSpec> lines) {
  PageSpec page;
  page.width = width;
  page.height = height;
  page.lines = std::move(lines);
  return page;
}

void expect_boxes_within(const OcrResult& result, int width, int height) {
  for (const TextBlock& block : result.text_blocks) {
    ASSERT_EQ(block.box_points.size(), 4u);
    for (const Point& p : block.box_points) {
      EXPECT_LE(p.x, static_cast<std::uint32_t>(width + 50));
      EXPECT_LE(p.y, static_cast<std::uint32_t>(height + 50));
    }
  }
}

TEST(EngineRecognition, ReadsLinesOfSeveralSizesInDetectorOrder) {
  SKIP_WITHOUT_NETWORKS();
  const PageSpec page = page_of(900, 420,
                                {{"Invoice number 48213", 40, 30, 40},
                                 {"Customer: Harbor Trading Company", 40, 130, 30},
                                 {"Total amount 1250 SAR", 40, 220, 24},
                                 {"Payment due within thirty days", 40, 300, 20}});
  OcrResult result;
  EXPECT_THAT(recognise(page, &result), ElementsAre("Invoice number 48213", "Customer: Harbor Trading Company",
                                                    "Total amount 1250 SAR", "Payment due within thirty days"));
  expect_boxes_within(result, page.width, page.height);
  for (const TextBlock& block : result.text_blocks) {
    EXPECT_EQ(block.angle_index, 0);
    EXPECT_GT(block.text_score, 0.9f);
    EXPECT_GE(block.box_score, 0.5f);
  }
  // Boxes enclose their lines: the first line's box starts left of x 40 and
  // above y 30, the third one spans about 24 pixels of text height.
  EXPECT_LT(result.text_blocks[0].box_points[0].x, 40u);
  EXPECT_LT(result.text_blocks[0].box_points[0].y, 40u);
  EXPECT_GT(result.text_blocks[2].box_points[3].y, 240u);
}

TEST(EngineRecognition, BlocksKeepTheDetectorsOrderNotReadingOrder) {
  SKIP_WITHOUT_NETWORKS();
  // The right-hand line sits a little higher, so the map scan meets it first.
  const PageSpec page = page_of(1000, 200, {{"Second column text", 560, 40, 30}, {"First column text", 40, 52, 30}});
  EXPECT_THAT(recognise(page), ElementsAre("Second column text", "First column text"));
}

TEST(EngineRecognition, UpsideDownPageIsTurnedBackByTheClassifier) {
  SKIP_WITHOUT_NETWORKS();
  PageSpec page = page_of(
      900, 260, {{"Account holder Mohammed Saleh", 40, 40, 32}, {"Reference 2024-7781 confirmed", 40, 140, 32}});
  page.rotate_180 = true;
  OcrResult result;
  const auto texts = recognise(page, &result);
  // Turned by 180 degrees the lower line comes first.
  EXPECT_THAT(texts, ElementsAre("Reference 2024-7781 confirmed", "Account holder Mohammed Saleh"));
  for (const TextBlock& block : result.text_blocks) EXPECT_EQ(block.angle_index, 1);
}

// A clean A4 page at about 150 dpi with thirty long single-line records: the
// classifier squeezes each line to 192 x 48 and calls some of them turned;
// those are read both ways, so no line is lost.
TEST(EngineRecognition, EveryLongUprightLineOfAFullPageComesBack) {
  SKIP_WITHOUT_NETWORKS();
  const char* words[] = {"invoice", "customer", "account", "payment", "Riyadh",   "contract", "balance",   "transfer",
                         "number",  "address",  "company", "service", "delivery", "amount",   "reference", "period"};
  PageSpec page = page_of(1240, 1754, {});
  std::vector<std::string> expected;
  for (int i = 0; i < 30; ++i) {
    std::string text = std::to_string(i + 1) + ".";
    for (int w = 0; w < 7; ++w) text += std::string(" ") + words[(i * 7 + w * 3) % 16];
    text += " " + std::to_string(1000 + i * 37);
    page.lines.push_back({text, 90, 80.0 + i * 54.0, 26});
    expected.push_back(text);
  }
  OcrResult result;
  const auto texts = recognise(page, &result);
  EXPECT_EQ(texts, expected);
  int kept_turned = 0, read_as_is = 0;
  for (const TextBlock& block : result.text_blocks) {
    EXPECT_FALSE(block.text.empty());
    if (block.angle_index == 1) ++kept_turned;
    // A line the classifier turned but that read better as it was reports
    // index 0 with the classifier's (lower) first output.
    if (block.angle_index == 0 && block.angle_score < 0.5f) ++read_as_is;
  }
  EXPECT_EQ(kept_turned, 0);
  std::printf("classifier turned %d of %zu lines; %d read as they were\n", kept_turned + read_as_is,
              result.text_blocks.size(), read_as_is);
}

TEST(EngineRecognition, TextTouchingThePageEdgesIsRead) {
  SKIP_WITHOUT_NETWORKS();
  const PageSpec page = page_of(600, 200, {{"Top left corner text", 0, 0, 28}, {"Bottom right text", 360, 166, 28}});
  OcrResult result;
  EXPECT_THAT(recognise(page, &result), ElementsAre("Top left corner text", "Bottom right text"));
  expect_boxes_within(result, page.width, page.height);
  EXPECT_EQ(result.text_blocks[0].box_points[0].x, 0u);  // padded x below 50 maps to 0
  EXPECT_EQ(result.text_blocks[0].box_points[0].y, 0u);
}

TEST(EngineRecognition, ReadsTextOnANoisyBackground) {
  SKIP_WITHOUT_NETWORKS();
  PageSpec page = page_of(800, 200, {{"Noisy scan of invoice 5531", 40, 60, 34}});
  page.noise = 0.03;
  EXPECT_THAT(recognise(page), Contains("Noisy scan of invoice 5531"));
}

TEST(EngineRecognition, BlankPageHasNoBlocksAndRunsNoLaterNetwork) {
  SKIP_WITHOUT_NETWORKS();
  EXPECT_TRUE(recognise(page_of(500, 300, {})).empty());
  // A pipeline with only the detector loaded still answers for a blank page.
  OcrLite detector_only;
  ASSERT_TRUE(OcrLiteInternals::db_net(detector_only).init_model(cached_network("det"), 2));
  cv::Mat white(200, 300, CV_8UC3, cv::Scalar(255, 255, 255));
  auto result = detector_only.detect(white, OcrOptions{});
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->text_blocks.empty());
  // A strip whose short side scales to nothing yields no blocks either.
  cv::Mat strip(2, 300000, CV_8UC3, cv::Scalar(0, 0, 0));
  auto thin = detector_only.detect(strip, OcrOptions{});
  ASSERT_TRUE(thin.has_value());
  EXPECT_TRUE(thin->text_blocks.empty());
  // With text, the missing classifier is noticed.
  cv::Mat text = white.clone();
  cv::putText(text, "Hello there", {20, 100}, cv::FONT_HERSHEY_SIMPLEX, 1.2, {0, 0, 0}, 2);
  auto failed = detector_only.detect(text, OcrOptions{});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, OcrError::Kind::SessionNotInitialized);
}

TEST(EngineLoading, BadFilesFailWithTheRuntimesMessage) {
  SKIP_WITHOUT_NETWORKS();
  ScratchDir dir;
  OcrLite ocr;
  auto missing = ocr.init_models_with_dict(dir.file("none.onnx"), dir.file("none.onnx"), dir.file("none.onnx"),
                                           dir.file("keys.txt"), 2);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, OcrError::Kind::Onnx);
  EXPECT_FALSE(missing.error().text.empty());
  EXPECT_FALSE(OcrLiteInternals::db_net(ocr).loaded());

  const std::string det = cached_network("det");
  const std::string cls = cached_network("cls");
  const std::string rec = cached_network("rec");
  auto no_dict = ocr.init_models_with_dict(det, cls, rec, dir.file("keys.txt"), 2);
  ASSERT_FALSE(no_dict.has_value());
  EXPECT_EQ(no_dict.error().kind, OcrError::Kind::Io);
  EXPECT_EQ(no_dict.error().display(), "Io error: No such file or directory (os error 2)");
  EXPECT_TRUE(OcrLiteInternals::crnn_net(ocr).loaded());  // the networks stay loaded

  // These recognition networks carry no "character" metadata entry.
  auto metadata = ocr.init_models(det, cls, rec, 2);
  if (!metadata) {
    EXPECT_EQ(metadata.error().kind, OcrError::Kind::Model);
    EXPECT_EQ(metadata.error().display(), "crnn_net character metadata missing");
  } else {
    EXPECT_GT(OcrLiteInternals::crnn_net(ocr).keys().size(), 2u);
  }
}

}  // namespace
}  // namespace zorvin::ocr::testing
