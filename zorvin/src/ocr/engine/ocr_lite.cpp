// The recognition pipeline; see ocr_lite.h. Built with -ffp-contract=off.
#include "ocr/engine/ocr_lite.h"

#include "ocr/text_util.h"

#include "ocr/engine/ocr_utils.h"

namespace zorvin::ocr {
namespace {

std::uint32_t padded_coordinate(std::uint32_t c, std::uint32_t padding) {
  const float v = static_cast<float>(c) - static_cast<float>(padding);
  return v > 0.0f ? static_cast<std::uint32_t>(v) : 0;
}

}  // namespace

OcrStatus OcrLite::init_networks(const std::string& det, const std::string& cls, const std::string& rec,
                                 std::uint32_t thread_count) {
  if (auto ok = db_net.init_model(det, thread_count); !ok) return ok;
  if (auto ok = angle_net.init_model(cls, thread_count); !ok) return ok;
  return crnn_net.init_model(rec, thread_count);
}

OcrStatus OcrLite::init_models(const std::string& det_model_path, const std::string& cls_model_path,
                               const std::string& rec_model_path, std::uint32_t thread_count) {
  if (auto ok = init_networks(det_model_path, cls_model_path, rec_model_path, thread_count); !ok) return ok;
  return crnn_net.get_keys();
}

OcrStatus OcrLite::init_models_with_dict(const std::string& det_model_path, const std::string& cls_model_path,
                                         const std::string& rec_model_path, const std::string& dict_path,
                                         std::uint32_t thread_count) {
  if (auto ok = init_networks(det_model_path, cls_model_path, rec_model_path, thread_count); !ok) return ok;
  auto text = read_whole_file(dict_path);
  if (!text) return ocr_fail(OcrError::io(os_error_text(text.error())));
  if (!is_valid_utf8(*text)) return ocr_fail(OcrError::io("stream did not contain valid UTF-8"));
  crnn_net.set_keys(CrnnNet::keys_from_dictionary(*text));
  return {};
}

OcrResultOr<OcrResult> OcrLite::detect(const cv::Mat& image, std::uint32_t padding, std::uint32_t max_side_length,
                                       float box_score_threshold, float binary_threshold, float unclip_ratio,
                                       bool classify_direction, bool majority_direction) const {
  auto padded = OcrUtils::make_padding(image, padding);
  if (!padded) return std::unexpected(padded.error());
  if (!db_net.loaded()) return ocr_fail(OcrError::not_initialized());
  const ResizeScale scale = DbNet::resize_scale(
      static_cast<std::uint32_t>(image.cols), static_cast<std::uint32_t>(image.rows),
      static_cast<std::uint32_t>(padded->cols), static_cast<std::uint32_t>(padded->rows), max_side_length, padding);
  auto boxes = db_net.get_text_boxes(*padded, scale, box_score_threshold, binary_threshold, unclip_ratio);
  if (!boxes) return std::unexpected(boxes.error());
  OcrResult result;
  if (boxes->empty()) return result;

  auto lines = OcrUtils::get_part_images(*padded, *boxes);
  if (!lines) return std::unexpected(lines.error());
  padded->release();
  auto angles = angle_net.get_angles(*lines, classify_direction, majority_direction);
  if (!angles) return std::unexpected(angles.error());
  for (std::size_t i = 0; i < lines->size(); ++i) {
    if ((*angles)[i].index == 1) OcrUtils::mat_rotate_clock_wise_180((*lines)[i]);
  }
  if (!crnn_net.loaded()) return ocr_fail(OcrError::not_initialized());
  result.text_blocks.reserve(boxes->size());
  for (std::size_t i = 0; i < lines->size(); ++i) {
    auto line = crnn_net.get_text_line((*lines)[i]);
    if (!line) return std::unexpected(line.error());
    TextBlock block;
    for (const Point& p : (*boxes)[i].points) {
      block.box_points.push_back({padded_coordinate(p.x, padding), padded_coordinate(p.y, padding)});
    }
    block.box_score = (*boxes)[i].score;
    block.angle_index = (*angles)[i].index;
    block.angle_score = (*angles)[i].score;
    block.text = std::move(line->text);
    block.text_score = line->score;
    result.text_blocks.push_back(std::move(block));
  }
  return result;
}

}  // namespace zorvin::ocr
