// Image helpers of the recognition pipeline. Images are 8-bit RGB cv::Mat
// (CV_8UC3, channels red, green, blue).
//
// The resize, the normalisation, the masked mean and the minimum-area
// rectangle are written here by hand because their arithmetic is fixed
// (32-bit floats, no fused multiply-add); the other operations use OpenCV,
// and every OpenCV call goes through `guard_cv` so a cv::Exception becomes an
// OcrError instead of an abort. Tested by tests/ocr/utils_test.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ocr/engine/ocr_error.h"

namespace zorvin::ocr {

// Runs `f` and turns an OpenCV or allocation failure into an Onnx-kind
// OcrError carrying the library's text (the kind the pipeline's stages give).
template <typename F>
auto guard_cv(F&& f) -> OcrResultOr<decltype(f())>;

struct IntPoint {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const IntPoint&) const = default;
};

struct FloatPoint {
  float x = 0.0f;
  float y = 0.0f;
};

namespace OcrUtils {

// A copy of `image` inside a white border of `padding` pixels on every side.
[[nodiscard]] OcrResultOr<cv::Mat> make_padding(const cv::Mat& image, std::uint32_t padding);

// Resize with a triangle (bilinear) kernel whose support widens by the
// shrink factor; results rounded and clamped to 0..255. Allocation failure
// is the only error.
[[nodiscard]] OcrResultOr<cv::Mat> resize_triangle(const cv::Mat& image, std::uint32_t width, std::uint32_t height);

// 1 x 3 x rows x cols tensor: value = pixel * scale - mean * scale per channel.
[[nodiscard]] std::vector<float> substract_mean_normalize(const cv::Mat& image, const std::array<float, 3>& means,
                                                          const std::array<float, 3>& scales);

// Mean of `values` (row by row, `width` per row) where `mask` (same size,
// CV_8UC1) is not 0; 0 when empty or nothing is set.
[[nodiscard]] float calculate_mean_with_mask(std::span<const float> values, std::uint32_t width, std::uint32_t height,
                                             const cv::Mat& mask);

// Minimum-area enclosing rectangle: convex hull, then every hull edge
// direction, keeping the first smallest area; integer corners top-left,
// top-right, bottom-right, bottom-left, each rounded outward by its name
// (left x and top y down, right x and bottom y up). One hull point gives it
// four times; two give a, b, b, a.
[[nodiscard]] std::array<IntPoint, 4> min_area_rect(std::span<const IntPoint> points);

// Upright line image of one box (corners top-left, top-right, bottom-right,
// bottom-left, at least four), cut from `page` with a perspective warp
// (nearest neighbour, white outside); tall results are turned by 90 degrees
// counter-clockwise.
[[nodiscard]] OcrResultOr<cv::Mat> get_rotate_crop_image(const cv::Mat& page, std::span<const Point> corners);

// One line image per box, in box order.
[[nodiscard]] OcrResultOr<std::vector<cv::Mat>> get_part_images(const cv::Mat& page, const std::vector<TextBox>& boxes);

// Turns `image` by 180 degrees in place.
void mat_rotate_clock_wise_180(cv::Mat& image);

}  // namespace OcrUtils

namespace detail {
std::string cv_error_text(const char* what);
}

template <typename F>
auto guard_cv(F&& f) -> OcrResultOr<decltype(f())> {
  try {
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      return {};
    } else {
      return f();
    }
  } catch (const cv::Exception& e) {
    return ocr_fail(OcrError::onnx(detail::cv_error_text(e.what())));
  } catch (const std::bad_alloc&) {
    return ocr_fail(OcrError::onnx("out of memory"));
  }
}

}  // namespace zorvin::ocr
