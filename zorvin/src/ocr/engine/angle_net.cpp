// Direction classification; see angle_net.h. Built with -ffp-contract=off.
#include "ocr/engine/angle_net.h"

#include <bit>
#include <limits>

#include "ocr/engine/ocr_utils.h"

namespace zorvin::ocr {
namespace {
constexpr std::uint32_t kWidth = 192;
constexpr std::uint32_t kHeight = 48;
}  // namespace

// Index 1 needs a strictly larger second value; a tie or a NaN gives 0. The last member is the
// first raw value in both outcomes, and an empty output yields the lowest float for both scores.
Angle AngleNet::decide(std::span<const float> values) {
  if (values.empty()) return {0, std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest()};
  if (values.size() == 1) return {0, values[0], values[0]};
  const float a = values[0], b = values[1];
  if (b > a) return {1, b, a};
  return {0, a, a};
}

// Gives all lines the same index while their scores stay as they were. A tie goes to 1: two of
// four lines reach the half of 2, whereas one of three stays below 1.5.
void AngleNet::apply_majority(std::vector<Angle>& angles) {
  std::int64_t sum = 0;
  for (const Angle& a : angles) sum += a.index;
  const float half = static_cast<float>(angles.size()) * 0.5f;
  const std::int32_t index = static_cast<float>(sum) >= half ? 1 : 0;
  for (Angle& a : angles) a.index = index;
}

OcrResultOr<std::vector<Angle>> AngleNet::get_angles(const std::vector<cv::Mat>& lines, bool classify_direction,
                                                     bool majority_direction) const {
  std::vector<Angle> angles;
  // Answers without a loaded network, with one neutral entry per line so that results still match
  // lines by position.
  if (!classify_direction) {
    angles.assign(lines.size(), Angle{0, 0.0f, 0.0f});
    return angles;
  }
  if (lines.empty()) return angles;
  if (!loaded()) return ocr_fail(OcrError::not_initialized());
  // Written as a bit pattern so that the exact float is fixed and no decimal conversion is
  // involved.
  const float scale = std::bit_cast<float>(0x3C008081u);
  const std::array<float, 3> means{127.5f, 127.5f, 127.5f};
  const std::array<float, 3> scales{scale, scale, scale};
  angles.reserve(lines.size());
  for (const cv::Mat& line : lines) {
    auto resized = OcrUtils::resize_triangle(line, kWidth, kHeight);
    // An error on one line discards the angles gathered so far.
    if (!resized) return std::unexpected(resized.error());
    std::vector<float> tensor = OcrUtils::substract_mean_normalize(*resized, means, scales);
    auto output = run(tensor, {1, 3, kHeight, kWidth});
    if (!output) return std::unexpected(output.error());
    angles.push_back(decide(std::span<const float>(output->data, output->count)));
  }
  if (majority_direction) apply_majority(angles);
  return angles;
}

}  // namespace zorvin::ocr
