// Text-region detection; see db_net.h. Built with -ffp-contract=off.
#include "ocr/engine/db_net.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>
#include <polyclipping/clipper.hpp>

namespace zorvin::ocr {
namespace {

const std::array<float, 3> kDetMeans{123.675f, 116.28f, 103.53f};
// Given as bit patterns so that the exact floats are fixed.
const std::array<float, 3> kDetScales{std::bit_cast<float>(0x3C8C4936u), std::bit_cast<float>(0x3C8F6AD8u),
                                      std::bit_cast<float>(0x3C8EC7ACu)};

// Truncates, with 0 for negative values and NaN, and the maximum for values too large. The tests
// come first because casting an out-of-range float is undefined. 4294967295.0f is really 2^32, the
// first float that no longer fits.
std::uint32_t to_u32(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// Keeps the result within the 32-bit range although the return type is wider; NaN becomes 0.
std::int64_t to_i32_saturating(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int64_t>(std::trunc(v));
}

float distance(FloatPoint a, FloatPoint b) {
  const float dx = a.x - b.x, dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

// Works out the network's input size. A page of 1000x500 with padding 50 is 1100x600 padded; a
// limit of 960 gives target 960 + 100 = 1060 and a ratio of about 0.964. The sides become about
// 1060 and 578, which are cut to 1056 and 576.
ResizeScale DbNet::resize_scale(std::uint32_t width, std::uint32_t height, std::uint32_t padded_width,
                                std::uint32_t padded_height, std::uint32_t max_side_length, std::uint32_t padding) {
  const std::uint32_t longer = std::max(width, height);
  // A limit of 0, or one above the longer side, leaves the page's own size as the target.
  std::uint64_t target = (max_side_length >= 1 && max_side_length <= longer) ? max_side_length : longer;
  target += 2ull * padding;
  const float ratio = static_cast<float>(target) / static_cast<float>(std::max(padded_width, padded_height));
  auto side = [&](std::uint32_t s) {
    const std::uint32_t r = to_u32(static_cast<float>(s) * ratio);
    // Sides are cut down to a multiple of 32, with 32 as the least for 1 to 31. A side of 0 passes
    // this test and stays 0, which get_text_boxes checks for.
    if (r % 32 == 0) return r;
    return std::max<std::uint32_t>(r / 32 * 32, 32);
  };
  ResizeScale scale;
  scale.src_width = padded_width;
  scale.src_height = padded_height;
  scale.dst_width = side(padded_width);
  scale.dst_height = side(padded_height);
  // Recomputed for each axis, because cutting to 32 changes the two sides by different amounts.
  // boxes_from_map divides by these to get back to page pixels.
  scale.ratio_width = static_cast<float>(scale.dst_width) / static_cast<float>(padded_width);
  scale.ratio_height = static_cast<float>(scale.dst_height) / static_cast<float>(padded_height);
  return scale;
}

// Fits the smallest rotated rectangle and puts its corners in the order top left, top right,
// bottom right, bottom left.
MiniBox DbNet::get_mini_box(std::span<const IntPoint> points) {
  const std::array<IntPoint, 4> rect = OcrUtils::min_area_rect(points);
  std::array<FloatPoint, 4> c{};
  for (std::size_t i = 0; i < 4; ++i) c[i] = {static_cast<float>(rect[i].x), static_cast<float>(rect[i].y)};
  MiniBox box;
  // Must come before the sort: only while the corners run around the rectangle are c[0], c[1] and
  // c[2] neighbours whose distances are its sides.
  box.short_side = std::min(distance(c[0], c[1]), distance(c[1], c[2]));
  // Splits the corners into two left and two right ones; within each pair the smaller y is the
  // top. For (0,8), (0,0), (20,0), (20,8) the top left becomes (0,0) and the bottom right (20,8).
  std::stable_sort(c.begin(), c.end(), [](FloatPoint a, FloatPoint b) { return a.x < b.x; });
  FloatPoint tl, bl, tr, br;
  if (c[0].y < c[1].y) {
    tl = c[0];
    bl = c[1];
  } else {
    tl = c[1];
    bl = c[0];
  }
  if (c[2].y < c[3].y) {
    tr = c[2];
    br = c[3];
  } else {
    tr = c[3];
    br = c[2];
  }
  box.corners = {tl, tr, br, bl};
  return box;
}

// Grows the box outwards on all sides by area * unclip_ratio / perimeter. A 100x20 box with ratio
// 1.5 has area 2000 and perimeter 240, so it grows by 12.5 per side to about 125x45. An empty
// result tells the caller to drop the box.
std::vector<IntPoint> DbNet::unclip(const MiniBox& box, float unclip_ratio) {
  const auto& c = box.corners;
  // A box of about one pixel or less both ways has no usable area to grow from.
  if (distance(c[0], c[1]) < 1.001f && distance(c[1], c[2]) < 1.001f) return {};
  float area = 0.0f;
  double perimeter = 0.0;
  for (std::size_t i = 0; i < 4; ++i) {
    const FloatPoint a = c[i], b = c[(i + 1) % 4];
    // Sums signed trapezoids under the edges; the sign depends on the direction of travel, hence
    // the fabs below. Area is kept in float and perimeter in double, and changing either can shift
    // the resulting boxes slightly.
    area += (b.x - a.x) * (a.y + b.y) * 0.5f;
    const double dx = static_cast<double>(b.x) - static_cast<double>(a.x);
    const double dy = static_cast<double>(b.y) - static_cast<double>(a.y);
    perimeter += std::sqrt(dx * dx + dy * dy);
  }
  const float d32 = std::fabs(area) * unclip_ratio / static_cast<float>(perimeter);
  const double delta = static_cast<double>(d32);

  ClipperLib::Path path;
  for (const FloatPoint& p : c) {
    path.emplace_back(static_cast<ClipperLib::cInt>(std::trunc(p.x)), static_cast<ClipperLib::cInt>(std::trunc(p.y)));
  }
  ClipperLib::Paths solution;
  try {
    // Joins are round, so the miter limit of 0.0 plays no part. The arc tolerance of 2.0 lets arcs
    // deviate by up to two units, which keeps the outline to few points.
    ClipperLib::ClipperOffset offset(0.0, 2.0);
    offset.AddPath(path, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
    offset.Execute(solution, delta);
  } catch (const std::exception&) {
    return {};
  }
  if (solution.empty() || solution.front().empty()) return {};
  std::vector<IntPoint> grown;
  grown.reserve(solution.front().size() + 1);
  for (const auto& p : solution.front()) {
    grown.push_back({to_i32_saturating(static_cast<double>(p.X)), to_i32_saturating(static_cast<double>(p.Y))});
  }
  // Repeats the first point to close the outline.
  grown.push_back(grown.front());
  return grown;
}

// Turns the probability map into boxes: binarize, dilate, trace contours, fit a rectangle, score
// it on the original map, grow it and scale it to the padded page. map must hold width * height
// values.
OcrResultOr<std::vector<TextBox>> DbNet::boxes_from_map(std::span<const float> map, std::uint32_t width,
                                                        std::uint32_t height, const ResizeScale& scale,
                                                        float box_score_threshold, float binary_threshold,
                                                        float unclip_ratio) {
  return guard_cv([&]() -> std::vector<TextBox> {
    std::vector<TextBox> boxes;
    if (width == 0 || height == 0) return boxes;
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    cv::Mat bytes(h, w, CV_8UC1);
    for (int y = 0; y < h; ++y) {
      std::uint8_t* row = bytes.ptr<std::uint8_t>(y);
      const float* p = map.data() + static_cast<std::size_t>(y) * width;
      for (int x = 0; x < w; ++x) {
        const float v = std::clamp(p[x] * 255.0f, 0.0f, 255.0f);
        // clamp lets NaN through, and casting it would be undefined, so it counts as background.
        row[x] = std::isnan(v) ? 0 : static_cast<std::uint8_t>(v);
      }
    }
    const float t = std::clamp(binary_threshold * 255.0f, 0.0f, 255.0f);
    // The threshold is truncated to a whole byte like the pixels, and THRESH_BINARY keeps only
    // larger values: 0.3 becomes 76, so a pixel needs 77 or more.
    const double threshold = std::isnan(t) ? 0.0 : static_cast<double>(static_cast<std::uint8_t>(t));
    cv::Mat mask;
    cv::threshold(bytes, mask, threshold, 255.0, cv::THRESH_BINARY);
    cv::Mat dilated;
    // Widens each region by one pixel all round, which closes small gaps between parts of the same
    // text.
    cv::dilate(mask, dilated, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));

    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(dilated, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    // OpenCV lists the borders last-found first; the scan order is wanted.
    std::reverse(contours.begin(), contours.end());

    std::vector<IntPoint> points;
    for (const auto& contour : contours) {
      if (contour.size() < 3) continue;
      points.clear();
      for (const auto& p : contour) points.push_back({p.x, p.y});
      const MiniBox mini = get_mini_box(points);
      // Limits here and below are in map pixels, not page pixels. This one drops specks before the
      // costlier scoring.
      if (mini.short_side < 3.0f) continue;

      int x_min = contour[0].x, x_max = contour[0].x, y_min = contour[0].y, y_max = contour[0].y;
      for (const auto& p : contour) {
        x_min = std::min(x_min, p.x);
        x_max = std::max(x_max, p.x);
        y_min = std::min(y_min, p.y);
        y_max = std::max(y_max, p.y);
      }
      x_min = std::clamp(x_min, 0, w - 1);
      x_max = std::clamp(x_max, 0, w - 1);
      y_min = std::clamp(y_min, 0, h - 1);
      y_max = std::clamp(y_max, 0, h - 1);
      const int rw = x_max - x_min + 1, rh = y_max - y_min + 1;
      // The mask covers just the contour's bounding box, so the contour is shifted by its minimum
      // to match.
      cv::Mat region_mask = cv::Mat::zeros(rh, rw, CV_8UC1);
      std::vector<cv::Point> shifted;
      shifted.reserve(contour.size());
      for (const auto& p : contour) shifted.emplace_back(p.x - x_min, p.y - y_min);
      const cv::Point* polygon = shifted.data();
      const int count = static_cast<int>(shifted.size());
      cv::fillPoly(region_mask, &polygon, &count, 1, cv::Scalar(255));
      // Draws the outline as well, so the border pixels count in the mean.
      cv::polylines(region_mask, &polygon, &count, 1, true, cv::Scalar(255));
      std::vector<float> region(static_cast<std::size_t>(rw) * rh);
      for (int y = 0; y < rh; ++y) {
        const float* src = map.data() + static_cast<std::size_t>(y + y_min) * width + x_min;
        std::copy(src, src + rw, region.data() + static_cast<std::size_t>(y) * rw);
      }
      // The mean is taken over the original floats, not the truncated bytes, so the score keeps
      // full precision.
      const float score = OcrUtils::calculate_mean_with_mask(region, static_cast<std::uint32_t>(rw),
                                                             static_cast<std::uint32_t>(rh), region_mask);
      if (score < box_score_threshold) continue;

      const std::vector<IntPoint> grown = unclip(mini, unclip_ratio);
      if (grown.empty()) continue;
      // The grown outline has rounded corners, so a rectangle is fitted again to get back to four
      // points.
      const MiniBox final_box = get_mini_box(grown);
      if (final_box.short_side < 5.0f) continue;

      TextBox box;
      box.score = score;
      for (const FloatPoint& c : final_box.corners) {
        // Maps back to the padded page, with the padding still included: at ratio 0.5, x = 100
        // becomes 200. Growing can push a corner outside; negatives become 0 and the upper end is
        // held at the page size.
        box.points.push_back({std::min(to_u32(c.x / scale.ratio_width), scale.src_width),
                              std::min(to_u32(c.y / scale.ratio_height), scale.src_height)});
      }
      boxes.push_back(std::move(box));
    }
    return boxes;
  });
}

OcrResultOr<std::vector<TextBox>> DbNet::get_text_boxes(const cv::Mat& padded, const ResizeScale& scale,
                                                        float box_score_threshold, float binary_threshold,
                                                        float unclip_ratio) const {
  if (!loaded()) return ocr_fail(OcrError::not_initialized());
  // A page so elongated that a side scales below one pixel has nothing to
  // detect at this size; the network is not run on an empty input.
  if (scale.dst_width == 0 || scale.dst_height == 0) return std::vector<TextBox>{};
  auto resized = OcrUtils::resize_triangle(padded, scale.dst_width, scale.dst_height);
  if (!resized) return std::unexpected(resized.error());
  std::vector<float> tensor = OcrUtils::substract_mean_normalize(*resized, kDetMeans, kDetScales);
  // The tensor now holds the pixels, so the resized image is freed before the network needs its
  // memory.
  resized->release();
  auto output =
      run(tensor, {1, 3, static_cast<std::int64_t>(scale.dst_height), static_cast<std::int64_t>(scale.dst_width)});
  if (!output) return std::unexpected(output.error());
  const std::size_t needed = static_cast<std::size_t>(scale.dst_width) * scale.dst_height;
  // boxes_from_map reads one value per input pixel, so a shorter output would be read past its
  // end. Only the first needed values of a longer one are used.
  if (output->count < needed) return ocr_fail(OcrError::model("db_net output is smaller than its input"));
  return boxes_from_map(std::span<const float>(output->data, needed), scale.dst_width, scale.dst_height, scale,
                        box_score_threshold, binary_threshold, unclip_ratio);
}

}  // namespace zorvin::ocr
