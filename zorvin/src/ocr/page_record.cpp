// Page records of the recognition service; see page_record.h.
// Built with -ffp-contract=off (page confidences are 32-bit sums).
#include "page_record.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <orvek/text/text.h>

namespace zorvin::ocr {

Json number_or_null(float value) {
  if (!std::isfinite(value)) return nullptr;
  return static_cast<double>(value);
}

PageRecord page_record(const OcrResult& result, std::uint32_t page_number, bool include_confidence, bool include_blocks,
                       float threshold) {
  std::string text;
  float sum = 0.0f;
  std::uint32_t kept = 0;
  Json blocks = Json::array();
  for (const TextBlock& block : result.text_blocks) {
    std::string trimmed(orvek::text::trim(block.text));
    if (trimmed.empty()) continue;
    if (kept > 0) text += '\n';
    text += trimmed;
    sum += block.text_score;
    ++kept;
    if (include_blocks) {
      float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
      for (std::size_t i = 0; i < block.box_points.size(); ++i) {
        const float x = static_cast<float>(block.box_points[i].x), y = static_cast<float>(block.box_points[i].y);
        if (i == 0) {
          min_x = max_x = x;
          min_y = max_y = y;
        } else {
          min_x = std::min(min_x, x);
          max_x = std::max(max_x, x);
          min_y = std::min(min_y, y);
          max_y = std::max(max_y, y);
        }
      }
      float confidence = block.text_score;
      if (confidence < 0.0f) confidence = 0.0f;
      if (confidence > 1.0f) confidence = 1.0f;
      blocks.push_back(Json{{"bbox", Json::array({static_cast<double>(min_x), static_cast<double>(min_y),
                                                  static_cast<double>(max_x), static_cast<double>(max_y)})},
                            {"confidence", number_or_null(confidence)},
                            {"text", std::move(trimmed)}});
    }
  }
  Json confidence = nullptr;
  Json warning = nullptr;
  if (kept > 0) {
    const float page_confidence = sum / static_cast<float>(kept);
    if (include_confidence) confidence = number_or_null(page_confidence);
    if (page_confidence < threshold) warning = "LOW_CONFIDENCE";
  }
  PageRecord outcome;
  outcome.has_text = !orvek::text::trim(text).empty();
  outcome.record = Json{{"blocks", std::move(blocks)}, {"confidence", std::move(confidence)},
                        {"page_number", page_number},  {"source", "ocr"},
                        {"text", std::move(text)},     {"warning", std::move(warning)}};
  return outcome;
}

}  // namespace zorvin::ocr
