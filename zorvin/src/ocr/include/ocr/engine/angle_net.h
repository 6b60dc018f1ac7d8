// Direction classification of line images (upright or turned by 180°).
// Not thread safe. Tested by tests/ocr/engine_test.cpp and utils_test.cpp.
#pragma once

#include <span>
#include <vector>

#include <opencv2/core.hpp>

#include "ocr/engine/base_net.h"

namespace zorvin::ocr {

class AngleNet : public BaseNet {
 public:
  // The angle from the classifier's output values (first two used).
  [[nodiscard]] static Angle decide(std::span<const float> values);

  // All indices become the majority index (ties count as turned).
  static void apply_majority(std::vector<Angle>& angles);

  // One Angle per line image. With `classify_direction` off every line is
  // upright with score 0 and the network is not touched; with no lines the
  // network is not touched either.
  [[nodiscard]] OcrResultOr<std::vector<Angle>> get_angles(const std::vector<cv::Mat>& lines, bool classify_direction,
                                                           bool majority_direction) const;
};

}  // namespace zorvin::ocr
