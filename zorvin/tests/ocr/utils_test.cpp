// The pipeline's fixed arithmetic without networks: detection size, map to
// boxes, growing boxes, rectangle fitting, crops, resize, decoding tables.
#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ocr/engine/angle_net.h"
#include "ocr/engine/crnn_net.h"
#include "ocr/engine/db_net.h"
#include "ocr/engine/ocr_lite.h"

namespace zorvin::ocr {
namespace {

using ::testing::ElementsAre;

// Checks the number work around the networks with small hand-made inputs whose results can be
// worked out on paper, so no network is ever loaded. The tests roughly follow a page through the
// pipeline: the size given to detection, the probability map turned into boxes, the crop cut for
// each box, its direction, and the scores decoded into text. They share no state and can run in
// any order. The cases that use an unloaded network show which calls still answer without one and
// which fail.
TEST(ResizeScale, FollowsTheWorkedExamples) {
  struct Case {
    std::uint32_t w, h, max_side, dst_w, dst_h;
  } cases[] = {
      {1000, 600, 2400, 1088, 672},                                                        // ratio 1.0
      {3000, 2000, 2400, 2496, 1664}, {40, 20, 2400, 128, 96}, {1000, 600, 0, 1088, 672},  // 0 means the longer side
      {1000, 600, 5000, 1088, 672},                                                        // never enlarges
  };
  for (const Case& c : cases) {
    // The padded size is the image plus 50 on both sides, hence + 100. For 3000x2000 at 2400, the
    // padded long side goes from 3100 to 2400 + 100 = 2500 and the short one, by the same ratio,
    // from 2100 to about 1693; rounding down to multiples of 32 gives 2496x1664.
    const ResizeScale s = DbNet::resize_scale(c.w, c.h, c.w + 100, c.h + 100, c.max_side, 50);
    EXPECT_EQ(s.dst_width, c.dst_w) << c.w << "x" << c.h;
    EXPECT_EQ(s.dst_height, c.dst_h) << c.w << "x" << c.h;
  }
  // A strip so long that its short side scales below one pixel.
  EXPECT_EQ(DbNet::resize_scale(300000, 10, 300100, 110, 2400, 50).dst_height, 0u);
  // The ratios are measured after that rounding and against the padded size, 1088 / 1100 and 672 /
  // 700, so the two axes get slightly different ones.
  const ResizeScale s = DbNet::resize_scale(1000, 600, 1100, 700, 2400, 50);
  EXPECT_FLOAT_EQ(s.ratio_width, 0.98909092f);
  EXPECT_FLOAT_EQ(s.ratio_height, 0.96f);
}

// A probability map with rectangles of one value each.
struct Map {
  std::uint32_t w, h;
  std::vector<float> p;
  Map(std::uint32_t width, std::uint32_t height) : w(width), h(height), p(static_cast<std::size_t>(width) * height) {}
  // The right and bottom ends are exclusive: 200 to 280 covers 80 pixels. The index is not
  // checked, so callers must keep x1 <= w and y1 <= h.
  void fill(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, float v) {
    for (std::uint32_t y = y0; y < y1; ++y)
      for (std::uint32_t x = x0; x < x1; ++x) p[static_cast<std::size_t>(y) * w + x] = v;
  }
  // Both ratios are 1 and source and target sizes are equal, so corners come back in map pixels.
  // The pixel threshold 0.3 and growth ratio 1.6 stay fixed; only the score limit varies between
  // tests.
  std::vector<TextBox> boxes(float box_threshold = 0.5f) const {
    ResizeScale identity{w, h, w, h, 1.0f, 1.0f};
    auto result = DbNet::boxes_from_map(p, w, h, identity, box_threshold, 0.3f, 1.6f);
    EXPECT_TRUE(result.has_value());
    // EXPECT_TRUE does not end the function, so a failed result has to be replaced by an empty
    // list instead of being dereferenced.
    return result ? *result : std::vector<TextBox>{};
  }
};

TEST(DetectionMap, BoxesComeInScanOrderNotSortedByPosition) {
  Map map(300, 200);
  map.fill(200, 20, 280, 40, 0.9f);   // top right: met first by a row scan
  map.fill(20, 120, 120, 140, 0.8f);  // bottom left
  const auto boxes = map.boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_LT(boxes[0].points[0].y, 60u);
  EXPECT_GT(boxes[0].points[0].x, 150u);
  EXPECT_GT(boxes[1].points[0].y, 90u);
  // The mean covers the dilated outline too: 80 x 20 at 0.9 inside 82 x 22.
  EXPECT_NEAR(boxes[0].score, 0.9f * 1600 / 1804, 1e-4);
  // Top-left, top-right, bottom-right, bottom-left, grown around the blot.
  const auto& q = boxes[1].points;
  EXPECT_LT(q[0].x, 20u);
  EXPECT_GT(q[1].x, 120u);
  EXPECT_EQ(q[0].y, q[1].y);
  EXPECT_EQ(q[2].y, q[3].y);
  EXPECT_GT(q[2].y, 140u);
}

TEST(DetectionMap, EmptyMapAndThresholdByteAreBackground) {
  EXPECT_TRUE(Map(100, 50).boxes().empty());
  Map at_threshold(100, 50);
  // The half keeps the value well away from a whole number, so float error cannot change the byte
  // it is cut down to.
  at_threshold.fill(10, 10, 80, 30, 76.5f / 255.0f);  // byte 76 == threshold byte of 0.3
  // A score limit of 0 rules out the score as the reason for dropping the region; only the pixel
  // threshold is left to decide.
  EXPECT_TRUE(at_threshold.boxes(0.0f).empty());
  Map above(100, 50);
  above.fill(10, 10, 80, 30, 77.5f / 255.0f);  // byte 77
  EXPECT_EQ(above.boxes(0.0f).size(), 1u);
}

TEST(DetectionMap, LowScoreAndThinRegionsAreDropped) {
  Map map(200, 100);
  map.fill(10, 10, 100, 30, 0.4f);  // mean 0.4 * 1800 / 2024 = 0.3557 over the dilated region
  map.fill(10, 60, 150, 61, 0.9f);  // one row, three after dilation: short side 2 < 3
  // The limits 0.36 and 0.355 lie on either side of the first region's mean, so that region alone
  // comes and goes. The thin one is dropped both times, by its size and despite its 0.9 pixels.
  EXPECT_TRUE(map.boxes(0.36f).empty());
  EXPECT_EQ(map.boxes(0.355f).size(), 1u);
}

TEST(DetectionMap, RingGivesOuterAndHoleBoxes) {
  Map map(120, 120);
  map.fill(20, 20, 100, 100, 0.9f);
  map.fill(35, 35, 85, 85, 0.0f);
  // The inner border encloses mostly zeros, so its mean is low and any ordinary score limit would
  // hide the second box.
  const auto boxes = map.boxes(0.0f);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_LT(boxes[0].points[0].x, boxes[1].points[0].x);  // the outer border is met first
}

TEST(DetectionMap, CornersBeyondThePaddedPageAreLimitedToItsSize) {
  Map map(64, 64);
  map.fill(40, 20, 64, 40, 0.9f);  // touches the right edge; growing goes past it
  ResizeScale scale{64, 64, 64, 64, 1.0f, 1.0f};
  auto boxes = DbNet::boxes_from_map(map.p, 64, 64, scale, 0.5f, 0.3f, 1.6f);
  ASSERT_TRUE(boxes.has_value());
  ASSERT_EQ(boxes->size(), 1u);
  // The limit is the width itself, 64, and not the last pixel index 63.
  EXPECT_EQ((*boxes)[0].points[1].x, 64u);
}

TEST(Unclip, UprightBoxGrowsByAreaTimesRatioOverPerimeter) {
  MiniBox box;
  box.corners = {FloatPoint{0, 0}, FloatPoint{100, 0}, FloatPoint{100, 20}, FloatPoint{0, 20}};
  // The distance is 100 * 20 * 1.6 / 240 = 13.33, which moves each side out by 13 whole pixels:
  // 100 + 26 = 126 and 20 + 26 = 46.
  const auto grown = DbNet::unclip(box, 1.6f);
  ASSERT_FALSE(grown.empty());
  // The grown outline is a closed ring: its first point is repeated at the end.
  EXPECT_EQ(grown.front(), grown.back());
  const MiniBox final_box = DbNet::get_mini_box(grown);
  EXPECT_FLOAT_EQ(final_box.corners[1].x - final_box.corners[0].x, 126.0f);
  EXPECT_FLOAT_EQ(final_box.corners[3].y - final_box.corners[0].y, 46.0f);
  EXPECT_FLOAT_EQ(final_box.short_side, 46.0f);

  MiniBox dot;
  dot.corners = {FloatPoint{5, 5}, FloatPoint{6, 5}, FloatPoint{6, 6}, FloatPoint{5, 6}};
  EXPECT_TRUE(DbNet::unclip(dot, 1.6f).empty());  // both sides shorter than 1.001
}

TEST(MinAreaRect, FitsRotatedPointSetsAndDegenerateHulls) {
  const std::vector<IntPoint> diamond{{5, 0}, {10, 5}, {5, 10}, {0, 5}, {5, 5}};
  const auto r = OcrUtils::min_area_rect(diamond);
  // The order is left open here because a diamond has no clear top-left corner. The inner point
  // (5, 5) must not affect the result.
  std::vector<IntPoint> corners(r.begin(), r.end());
  EXPECT_THAT(corners,
              ::testing::UnorderedElementsAre(IntPoint{5, 0}, IntPoint{10, 5}, IntPoint{5, 10}, IntPoint{0, 5}));
  const std::vector<IntPoint> one{{3, 4}, {3, 4}};
  // Repeated points collapse to one, and the caller still gets four corners.
  EXPECT_THAT(OcrUtils::min_area_rect(one),
              ElementsAre(IntPoint{3, 4}, IntPoint{3, 4}, IntPoint{3, 4}, IntPoint{3, 4}));
  const std::vector<IntPoint> line{{1, 1}, {5, 1}, {3, 1}};
  // Points on one line give a rectangle of no height: the top and bottom corners coincide, still
  // in the order top-left, top-right, bottom-right, bottom-left.
  EXPECT_THAT(OcrUtils::min_area_rect(line),
              ElementsAre(IntPoint{1, 1}, IntPoint{5, 1}, IntPoint{5, 1}, IntPoint{1, 1}));
  EXPECT_FLOAT_EQ(DbNet::get_mini_box(line).short_side, 0.0f);

  // A tilted rectangle with one corner cut: the fitted corners are not whole
  // pixels, and each is rounded by its name, not by its side of the centre
  // (the top-left corner lies past the centre in y here, and its y is still floored).
  const std::vector<IntPoint> tilted{{0, 20}, {100, 0}, {104, 20}, {4, 40}, {2, 30}, {0, 21}};
  // The point (0, 21) pushes the left edge out, so its corners fall near (-0.19, 20.04) and (3.81,
  // 40.04). Flooring x on the left, flooring y at the top and raising it at the bottom gives (-1,
  // 20) and (3, 41).
  EXPECT_THAT(OcrUtils::min_area_rect(tilted),
              ElementsAre(IntPoint{-1, 20}, IntPoint{100, 0}, IntPoint{104, 20}, IntPoint{3, 41}));

  const std::vector<IntPoint> rect{{10, 20}, {40, 20}, {40, 30}, {10, 30}, {25, 25}};
  const MiniBox box = DbNet::get_mini_box(rect);
  EXPECT_FLOAT_EQ(box.corners[0].x, 10);
  EXPECT_FLOAT_EQ(box.corners[0].y, 20);
  EXPECT_FLOAT_EQ(box.corners[2].x, 40);
  EXPECT_FLOAT_EQ(box.corners[2].y, 30);
  // Sides are distances between corners, 30 and 10, not counts of pixels.
  EXPECT_FLOAT_EQ(box.short_side, 10);
}

TEST(Resize, TriangleKernelAveragesWhenShrinking) {
  cv::Mat row(1, 4, CV_8UC3);
  const std::uint8_t values[] = {0, 100, 200, 255};
  for (int x = 0; x < 4; ++x) row.at<cv::Vec3b>(0, x) = cv::Vec3b(values[x], values[x], values[x]);
  auto same = OcrUtils::resize_triangle(row, 4, 1);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(cv::norm(*same, row, cv::NORM_INF), 0.0);
  auto half = OcrUtils::resize_triangle(row, 2, 1);
  ASSERT_TRUE(half.has_value());
  // Output 0: centre 1.0, support 2: weights 0.75, 0.75, 0.25 over 0, 100, 200.
  EXPECT_EQ(half->at<cv::Vec3b>(0, 0)[0], 71);
}

TEST(Normalize, UsesPlanarChannelsAndTheStatedConstants) {
  cv::Mat px(1, 2, CV_8UC3);
  px.at<cv::Vec3b>(0, 0) = {255, 0, 128};
  px.at<cv::Vec3b>(0, 1) = {0, 255, 0};
  // About 1 / 127.5, so that bytes 0 to 255 map to -1 to 1.
  const float s = 0.0078431373f;
  // The output holds one whole channel after another: with two pixels, channel c of pixel i is at
  // c * 2 + i.
  const auto t = OcrUtils::substract_mean_normalize(px, {127.5f, 127.5f, 127.5f}, {s, s, s});
  ASSERT_EQ(t.size(), 6u);
  EXPECT_NEAR(t[0], 1.0f, 1e-6);  // red plane
  EXPECT_NEAR(t[1], -1.0f, 1e-6);
  EXPECT_NEAR(t[3], 1.0f, 1e-6);  // green plane, second pixel
  EXPECT_NEAR(t[4], 128 * s - 127.5f * s, 1e-6);
}

TEST(MaskedMean, AveragesUnderTheMaskOnly) {
  const std::vector<float> v{1, 2, 3, 4};
  // Any non-zero mask byte counts, 7 as much as 255, and it selects without weighting: (1 + 3) / 2
  // = 2.
  cv::Mat mask = (cv::Mat_<std::uint8_t>(2, 2) << 255, 0, 7, 0);
  EXPECT_FLOAT_EQ(OcrUtils::calculate_mean_with_mask(v, 2, 2, mask), 2.0f);
  // An empty mask gives 0 instead of a division by zero.
  EXPECT_FLOAT_EQ(OcrUtils::calculate_mean_with_mask(v, 2, 2, cv::Mat::zeros(2, 2, CV_8UC1)), 0.0f);
}

TEST(Crop, TallCropsTurnCounterClockwiseAndOutsideIsWhite) {
  cv::Mat page(100, 100, CV_8UC3, cv::Scalar(0, 0, 0));
  page.at<cv::Vec3b>(10, 10) = {9, 9, 9};  // the box's top-left pixel
  struct Case {
    std::uint32_t w, h;
    bool turned;
  } cases[] = {{10, 15, true}, {11, 16, true}, {11, 15, false}, {40, 59, false}};
  // The cases fit a limit of w * 3 / 2 in whole numbers: 11 gives 16, so 11x16 turns although 16 /
  // 11 is below 1.5, while 40 gives 60 and 59 stays upright.
  for (const Case& c : cases) {
    const std::vector<Point> box{{10, 10}, {10 + c.w, 10}, {10 + c.w, 10 + c.h}, {10, 10 + c.h}};
    auto line = OcrUtils::get_rotate_crop_image(page, box);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->cols, static_cast<int>(c.turned ? c.h : c.w)) << c.w << "x" << c.h;
    EXPECT_EQ(line->rows, static_cast<int>(c.turned ? c.w : c.h));
    // The marked pixel tells the two quarter turns apart: a clockwise one would put it at the top
    // right.
    if (c.turned) {
      // (0, 0) of the crop moves to (0, W - 1).
      EXPECT_EQ(line->at<cv::Vec3b>(static_cast<int>(c.w) - 1, 0)[0], 9);
    } else {
      EXPECT_EQ(line->at<cv::Vec3b>(0, 0)[0], 9);
    }
  }
  // A box reaching past the page: the part beyond comes out white.
  const std::vector<Point> edge{{90, 10}, {120, 10}, {120, 20}, {90, 20}};
  auto line = OcrUtils::get_rotate_crop_image(page, edge);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->cols, 30);
  // Column 2 is page x 92, still on the black page; column 25 is x 115, past its width of 100.
  EXPECT_EQ(line->at<cv::Vec3b>(5, 2)[0], 0);
  EXPECT_EQ(line->at<cv::Vec3b>(5, 25)[0], 255);
}

TEST(Crop, Rotate180SwapsMirrorPixelsWithOddHeight) {
  cv::Mat m(3, 3, CV_8UC3);
  for (int i = 0; i < 9; ++i) m.at<cv::Vec3b>(i / 3, i % 3) = cv::Vec3b(static_cast<std::uint8_t>(i), 0, 0);
  OcrUtils::mat_rotate_clock_wise_180(m);
  // With three rows the middle one has no partner and must be reversed within itself; swapping
  // only pairs of rows would leave 3, 4, 5 in place.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(m.at<cv::Vec3b>(i / 3, i % 3)[0], 8 - i);
}

TEST(Padding, WhiteBorderAroundAnExactCopy) {
  cv::Mat m(1, 2, CV_8UC3, cv::Scalar(1, 2, 3));
  auto padded = OcrUtils::make_padding(m, 3);
  ASSERT_TRUE(padded.has_value());
  // The border is added on both sides: 2 + 2 * 3 = 8 wide and 1 + 2 * 3 = 7 high.
  EXPECT_EQ(padded->cols, 8);
  EXPECT_EQ(padded->rows, 7);
  EXPECT_EQ(padded->at<cv::Vec3b>(3, 3), cv::Vec3b(1, 2, 3));
  EXPECT_EQ(padded->at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
  auto copy = OcrUtils::make_padding(m, 0);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->size(), m.size());
}

TEST(Direction, DecisionAndMajority) {
  struct Case {
    std::vector<float> out;
    std::int32_t index;
    float score;
  } cases[] = {{{}, 0, std::numeric_limits<float>::lowest()},
               {{0.7f}, 0, 0.7f},
               {{0.5f, 0.5f}, 0, 0.5f},
               {{0.2f, 0.8f, 5.0f}, 1, 0.8f}};
  // Only the first two outputs count, so the 5.0 is ignored, and equal values choose 0. An empty
  // output keeps the lowest float as its score.
  for (const Case& c : cases) {
    const Angle a = AngleNet::decide(c.out);
    EXPECT_EQ(a.index, c.index);
    EXPECT_EQ(a.score, c.score);
  }
  // Two votes against two: a tie goes to 1.
  std::vector<Angle> tie{{1, 0.9f}, {0, 0.8f}, {1, 0.7f}, {0, 0.6f}};
  AngleNet::apply_majority(tie);
  for (const Angle& a : tie) EXPECT_EQ(a.index, 1);
  // The vote overwrites the index but leaves each line's own score.
  EXPECT_EQ(tie[3].score, 0.6f);
  std::vector<Angle> minority{{1, 0.9f}, {0, 0.8f}, {0, 0.7f}};
  AngleNet::apply_majority(minority);
  for (const Angle& a : minority) EXPECT_EQ(a.index, 0);
}

TEST(Direction, OffOrNoLinesNeverTouchesTheClassifier) {
  AngleNet unloaded;
  // The second argument switches classification on. When it is off, each line gets index 0 and
  // score 0 without a session being needed.
  auto off = unloaded.get_angles({cv::Mat(48, 100, CV_8UC3), cv::Mat(48, 100, CV_8UC3)}, false, true);
  ASSERT_TRUE(off.has_value());
  ASSERT_EQ(off->size(), 2u);
  EXPECT_EQ((*off)[0].index, 0);
  EXPECT_EQ((*off)[0].score, 0.0f);
  // With no lines there is nothing to run, so even the switched-on call succeeds.
  EXPECT_TRUE(unloaded.get_angles({}, true, false).has_value());
  auto on = unloaded.get_angles({cv::Mat(48, 100, CV_8UC3)}, true, false);
  ASSERT_FALSE(on.has_value());
  EXPECT_EQ(on.error().display(), "Session not initialized");
}

TEST(Recognition, GreedyDecodingCollapsesRepeatsAndDropsBlanks) {
  const std::vector<std::string> keys{"#", "a", "b", " "};
  // Step maxima 1, 1, 0, 1, 2, 2, 3 with scores .9 .8 .99 .7 .6 .95 .5.
  const std::pair<int, float> steps[] = {{1, 0.9f}, {1, 0.8f}, {0, 0.99f}, {1, 0.7f}, {2, 0.6f}, {2, 0.95f}, {3, 0.5f}};
  std::vector<float> scores;
  for (const auto& [k, s] : steps) {
    for (int c = 0; c < 4; ++c) scores.push_back(c == k ? s : 0.0f);
  }
  const TextLine line = CrnnNet::decode(scores, 7, 4, keys);
  // Class 0 is the blank. It separates the first two runs of class 1, so "a" appears twice, while
  // the repeated 2 gives one "b". Each run scores with its first step only; 0.8 and 0.95 are left
  // out.
  EXPECT_EQ(line.text, "aab ");
  EXPECT_FLOAT_EQ(line.score, (0.9f + 0.7f + 0.6f + 0.5f) / 4);

  const std::vector<float> blanks{0.9f, 0.1f, 0.0f, 0.0f, 0.9f, 0.1f, 0.0f, 0.0f};
  const TextLine blank = CrnnNet::decode(blanks, 2, 4, keys);
  EXPECT_EQ(blank.text, "");
  // The score is a mean over emitted characters, and with none it is not a number; callers cannot
  // compare it with a limit in the usual way.
  EXPECT_TRUE(std::isnan(blank.score));

  // Classes beyond a short table emit nothing but still end a run; ties pick the lower class.
  const std::vector<float> beyond{0, 0.9f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.8f, 0, 0.7f, 0.7f, 0, 0, 0};
  // The step maxima are classes 1, 5 and 1. Class 5 has no key in the table of four, yet it parts
  // the two runs of "a".
  const TextLine out = CrnnNet::decode(beyond, 3, 6, keys);
  EXPECT_EQ(out.text, "aa");
  EXPECT_FLOAT_EQ(out.score, (0.9f + 0.7f) / 2);
}

TEST(Recognition, CharacterTablesFromDictionaryAndMetadata) {
  // A key's position is its class number, so an empty line in the middle must keep its place. "#"
  // fills the blank's slot 0 and a space is added last.
  EXPECT_THAT(CrnnNet::keys_from_dictionary("a\r\nb\n"), ElementsAre("#", "a", "b", " "));
  EXPECT_THAT(CrnnNet::keys_from_dictionary("a\n\nb"), ElementsAre("#", "a", "", "b", " "));
  // Metadata is split at every line feed and nothing more: a final one yields an empty key and a
  // carriage return stays in its key, unlike in a dictionary.
  EXPECT_THAT(CrnnNet::keys_from_metadata("a\nb\n"), ElementsAre("#", "a", "b", "", " "));
  EXPECT_THAT(CrnnNet::keys_from_metadata("a\r\nb"), ElementsAre("#", "a\r", "b", " "));
}

TEST(Pipeline, UnloadedNetworksFailAsNotInitialized) {
  OcrLite empty;
  cv::Mat page(40, 60, CV_8UC3, cv::Scalar(255, 255, 255));
  auto result = empty.detect(page, OcrOptions{});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, OcrError::Kind::SessionNotInitialized);
  EXPECT_EQ(OcrError::io("No such file or directory").display(), "Io error: No such file or directory");
}

}  // namespace
}  // namespace zorvin::ocr
