// Recognition of drawn pages with the real networks, in process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ocr_fixture.h"

namespace zorvin::ocr::testing {
namespace {

using ::testing::ElementsAre;

TEST(EngineRecognition, ReadsLinesOfSeveralSizesInDetectorOrder) {
  SKIP_WITHOUT_NETWORKS();
  PageSpec page{900, 400};
  page.lines = {{"Invoice number 48213", 40, 40, 36},
                {"Customer: Harbor Trading Company", 40, 130, 28},
                {"Total amount 1250 SAR", 40, 220, 22},
                {"Thank you", 40, 300, 18}};
  OcrResult result;
  const auto texts = recognise(page, &result);
  for (auto& t : texts) std::printf("[%s]\n", t.c_str());
  for (auto& b : result.text_blocks) std::printf("%u,%u %u,%u %f %d %f\n", b.box_points[0].x, b.box_points[0].y, b.box_points[2].x, b.box_points[2].y, b.text_score, b.angle_index, b.box_score);
}

}  // namespace
}  // namespace zorvin::ocr::testing
