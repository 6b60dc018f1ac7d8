// The settings of one recognition run, with the recognition service's values
// as defaults. Tested by tests/ocr/engine_test.cpp.
#pragma once

#include <cstdint>

namespace zorvin::ocr {

struct OcrOptions {
  // White border added on every side before detection, in pixels; taken off
  // the block corners again.
  std::uint32_t padding = 50;
  // Target of the longer image side before detection; 0, or more than the
  // longer side, keeps the longer side.
  std::uint32_t max_side_length = 2400;
  // A region is kept when its mean detection probability is at least this.
  float box_score_threshold = 0.5f;
  // Binarisation threshold of the probability map (0 to 1).
  float binary_threshold = 0.3f;
  // How far each region is grown before it is boxed.
  float unclip_ratio = 1.6f;
  // Run the direction classifier; off: every line counts as upright.
  bool classify_direction = true;
  // Give all lines the majority direction after classification.
  bool majority_direction = false;
};

}  // namespace zorvin::ocr
