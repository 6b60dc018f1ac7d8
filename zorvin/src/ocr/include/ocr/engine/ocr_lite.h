// The recognition pipeline: detector, direction classifier and recogniser.
//
//   OcrLite ocr;
//   if (auto ok = ocr.init_models_with_dict(det, cls, rec, keys_txt, 2); !ok) ...
//   auto result = ocr.detect(rgb);                       // the service's settings
//   auto upright = ocr.detect(rgb, {.classify_direction = false});
//   for (const TextBlock& b : result->text_blocks) ... b.text, b.box_points
//
// A new OcrLite holds three unloaded networks. `detect` changes nothing in
// the pipeline, so one loaded pipeline serves any number of calls in turn;
// it is not thread safe. A failed init leaves the networks loaded before the
// failing step. The networks are private; tests reach them through
// ocr_lite_internal.h. Tested by tests/ocr/engine_test.cpp.
#pragma once

#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

#include "ocr/engine/angle_net.h"
#include "ocr/engine/crnn_net.h"
#include "ocr/engine/db_net.h"
#include "ocr/engine/ocr_options.h"

namespace zorvin::ocr {

class OcrLite {
 public:
  // Loads the three networks, then the character table from the recogniser's
  // "character" metadata.
  [[nodiscard]] OcrStatus init_models(const std::string& det_model_path, const std::string& cls_model_path,
                                      const std::string& rec_model_path, std::uint32_t thread_count);
  // Loads the three networks, then the character table from `dict_path`.
  [[nodiscard]] OcrStatus init_models_with_dict(const std::string& det_model_path, const std::string& cls_model_path,
                                                const std::string& rec_model_path, const std::string& dict_path,
                                                std::uint32_t thread_count);

  // `image` is 8-bit RGB (CV_8UC3). Block corners are in its pixels and may
  // lie up to `options.padding` beyond its right or bottom edge. A line the
  // classifier turns is recognised both turned and as it is, and the reading
  // with the higher text score is kept (one without any character, or with a
  // NaN score, ranks lowest; a tie keeps the turned reading): the unturned
  // reading reports `angle_index` 0 and the classifier's first output as
  // `angle_score`.
  // When `times` is given, it receives where the call's time went.
  [[nodiscard]] OcrResultOr<OcrResult> detect(const cv::Mat& image, const OcrOptions& options = {},
                                              OcrStageTimes* times = nullptr) const;

 private:
  friend struct OcrLiteInternals;

  DbNet db_net_;
  AngleNet angle_net_;
  CrnnNet crnn_net_;

  [[nodiscard]] OcrStatus init_networks(const std::string& det, const std::string& cls, const std::string& rec,
                                        std::uint32_t thread_count);
};

}  // namespace zorvin::ocr
