// Line recognition: the recogniser network, its character table and the
// greedy decoding of its per-step class scores.
// Not thread safe. Tested by tests/ocr/engine_test.cpp and utils_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include "ocr/engine/base_net.h"

namespace zorvin::ocr {

class CrnnNet : public BaseNet {
 public:
  // "#", the dictionary's lines (CR before LF removed), " ".
  [[nodiscard]] static std::vector<std::string> keys_from_dictionary(std::string_view text);
  // "#", the metadata value split at every LF (pieces kept exactly), " ".
  [[nodiscard]] static std::vector<std::string> keys_from_metadata(std::string_view value);

  // Greedy decoding of `steps` x `classes` scores (step by step).
  [[nodiscard]] static TextLine decode(std::span<const float> scores, std::size_t steps, std::size_t classes,
                                       const std::vector<std::string>& keys);

  // Builds the table from the model's "character" metadata entry.
  [[nodiscard]] OcrStatus get_keys();
  void set_keys(std::vector<std::string> keys) { keys_ = std::move(keys); }
  [[nodiscard]] const std::vector<std::string>& keys() const { return keys_; }

  // The text of one upright line image, scaled to a height of 48.
  [[nodiscard]] OcrResultOr<TextLine> get_text_line(const cv::Mat& line) const;

 private:
  std::vector<std::string> keys_;
};

}  // namespace zorvin::ocr
