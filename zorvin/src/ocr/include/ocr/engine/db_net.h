// Text-region detection: the differentiable-binarisation detector and the
// steps that turn its probability map into boxes.
//
//   DbNet net;  net.init_model(path, 2);
//   auto scale = DbNet::resize_scale(w, h, padded_w, padded_h, 2400, 50);
//   auto boxes = net.get_text_boxes(padded, scale, 0.5f, 0.3f, 1.6f);
//
// Boxes come in the order in which a row-by-row scan of the map first meets
// each region border; nothing is sorted or merged. Not thread safe.
// Tested by tests/ocr/engine_test.cpp and tests/ocr/utils_test.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <opencv2/core.hpp>

#include "ocr/engine/base_net.h"
#include "ocr/engine/ocr_utils.h"

namespace zorvin::ocr {

struct ResizeScale {
  std::uint32_t src_width = 0;  // padded image
  std::uint32_t src_height = 0;
  std::uint32_t dst_width = 0;  // detection input
  std::uint32_t dst_height = 0;
  float ratio_width = 1.0f;
  float ratio_height = 1.0f;
};

struct MiniBox {
  std::array<FloatPoint, 4> corners;  // top-left, top-right, bottom-right, bottom-left
  float short_side = 0.0f;
};

class DbNet : public BaseNet {
 public:
  // The detection size for a source of `width` x `height` padded to
  // `padded_width` x `padded_height`: sides multiples of 32 (at least 32).
  [[nodiscard]] static ResizeScale resize_scale(std::uint32_t width, std::uint32_t height, std::uint32_t padded_width,
                                                std::uint32_t padded_height, std::uint32_t max_side_length,
                                                std::uint32_t padding);

  [[nodiscard]] static MiniBox get_mini_box(std::span<const IntPoint> points);

  // The grown point list of a mini box (round-joined outward offset), or
  // nothing when the box cannot be grown.
  [[nodiscard]] static std::vector<IntPoint> unclip(const MiniBox& box, float unclip_ratio);

  // Boxes from a probability map (`width` x `height`, row by row).
  [[nodiscard]] static OcrResultOr<std::vector<TextBox>> boxes_from_map(std::span<const float> map, std::uint32_t width,
                                                                        std::uint32_t height, const ResizeScale& scale,
                                                                        float box_score_threshold,
                                                                        float binary_threshold, float unclip_ratio);

  // The whole stage on the padded page.
  [[nodiscard]] OcrResultOr<std::vector<TextBox>> get_text_boxes(const cv::Mat& padded, const ResizeScale& scale,
                                                                 float box_score_threshold, float binary_threshold,
                                                                 float unclip_ratio) const;
};

}  // namespace zorvin::ocr
