// The recognition pipeline; see ocr_lite.h. Built with -ffp-contract=off.
#include "ocr/engine/ocr_lite.h"

#include <chrono>
#include <cmath>
#include <limits>

#include <orvek/text/text.h>

#include "util/files.h"

#include "ocr/engine/ocr_utils.h"

namespace zorvin::ocr {
namespace {

// A character dictionary holds some thousands of lines.
constexpr std::size_t kMaxDictionaryBytes = 64u << 20;

// Maps a padded-page coordinate back to the source image. The subtraction is done in float because
// an unsigned one would wrap for a corner inside the left or top border: with padding 50, 120
// becomes 70 and 30 becomes 0.
std::uint32_t padded_coordinate(std::uint32_t c, std::uint32_t padding) {
  const float v = static_cast<float>(c) - static_cast<float>(padding);
  return v > 0.0f ? static_cast<std::uint32_t>(v) : 0;
}

// How a reading ranks against another of the same line: by text score, with
// a reading that decoded nothing, or scored NaN, below every other.
using StageClock = std::chrono::steady_clock;

double ms_between(StageClock::time_point from, StageClock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Minus infinity stands in for NaN because every ordered comparison with NaN is false, which would
// make the choice in `detect` depend on which side held it.
float reading_rank(const TextLine& line) {
  if (line.text.empty() || std::isnan(line.score)) return -std::numeric_limits<float>::infinity();
  return line.score;
}

}  // namespace

// The first network that fails ends the loading, so the ones after it are not touched by this
// call.
OcrStatus OcrLite::init_networks(const std::string& det, const std::string& cls, const std::string& rec,
                                 std::uint32_t thread_count) {
  if (auto ok = db_net_.init_model(det, thread_count); !ok) return ok;
  if (auto ok = angle_net_.init_model(cls, thread_count); !ok) return ok;
  return crnn_net_.init_model(rec, thread_count);
}

OcrStatus OcrLite::init_models(const std::string& det_model_path, const std::string& cls_model_path,
                               const std::string& rec_model_path, std::uint32_t thread_count) {
  if (auto ok = init_networks(det_model_path, cls_model_path, rec_model_path, thread_count); !ok) return ok;
  return crnn_net_.get_keys();
}

OcrStatus OcrLite::init_models_with_dict(const std::string& det_model_path, const std::string& cls_model_path,
                                         const std::string& rec_model_path, const std::string& dict_path,
                                         std::uint32_t thread_count) {
  // The networks load before the dictionary is read, so an Io error from here leaves them
  // initialised while `set_keys` has not been called.
  if (auto ok = init_networks(det_model_path, cls_model_path, rec_model_path, thread_count); !ok) return ok;
  auto text = files::read_regular(dict_path, kMaxDictionaryBytes);
  if (!text) return ocr_fail(OcrError::io(std::move(text.error().text)));
  if (!orvek::text::is_valid_utf8(*text)) return ocr_fail(OcrError::io("stream did not contain valid UTF-8"));
  crnn_net_.set_keys(CrnnNet::keys_from_dictionary(*text));
  return {};
}

// `times` is reset first and then filled stage by stage, so after an early return the stages not
// reached keep their default values.
OcrResultOr<OcrResult> OcrLite::detect(const cv::Mat& image, const OcrOptions& options, OcrStageTimes* times) const {
  const auto started = StageClock::now();
  if (times != nullptr) *times = OcrStageTimes{};
  const std::uint32_t padding = options.padding;
  auto padded = OcrUtils::make_padding(image, padding);
  if (!padded) return std::unexpected(padded.error());
  if (!db_net_.loaded()) return ocr_fail(OcrError::not_initialized());
  const ResizeScale scale =
      DbNet::resize_scale(static_cast<std::uint32_t>(image.cols), static_cast<std::uint32_t>(image.rows),
                          static_cast<std::uint32_t>(padded->cols), static_cast<std::uint32_t>(padded->rows),
                          options.max_side_length, padding);
  auto boxes = db_net_.get_text_boxes(*padded, scale, options.box_score_threshold, options.binary_threshold,
                                      options.unclip_ratio);
  if (!boxes) return std::unexpected(boxes.error());
  const auto detected = StageClock::now();
  if (times != nullptr) times->detection_ms = ms_between(started, detected);
  OcrResult result;
  // A page without text is a success with no blocks. It returns before the recognition network is
  // checked, so that network need not be loaded for it.
  if (boxes->empty()) return result;

  auto lines = OcrUtils::get_part_images(*padded, *boxes);
  if (!lines) return std::unexpected(lines.error());
  // The crops own their pixels, so the padded page can be dropped here to free its memory before
  // the remaining networks run.
  padded->release();
  auto angles = angle_net_.get_angles(*lines, options.classify_direction, options.majority_direction);
  if (!angles) return std::unexpected(angles.error());
  // A turned line keeps its unturned image too: on long lines squeezed into
  // the classifier's input the decision is often wrong, and the turned
  // reading then decodes nothing, which would lose the whole line.
  std::vector<cv::Mat> unturned(lines->size());
  for (std::size_t i = 0; i < lines->size(); ++i) {
    if ((*angles)[i].index != 1) continue;
    // A plain `cv::Mat` assignment would share the pixels, and the in-place turn on the next line
    // would then turn the kept image as well. Entries for lines that are not turned stay empty.
    unturned[i] = (*lines)[i].clone();
    OcrUtils::mat_rotate_clock_wise_180((*lines)[i]);
  }
  const auto directed = StageClock::now();
  if (times != nullptr) times->crops_direction_ms = ms_between(detected, directed);
  if (!crnn_net_.loaded()) return ocr_fail(OcrError::not_initialized());
  result.text_blocks.reserve(boxes->size());
  for (std::size_t i = 0; i < lines->size(); ++i) {
    auto line = crnn_net_.get_text_line((*lines)[i]);
    if (!line) return std::unexpected(line.error());
    Angle angle = (*angles)[i];
    if (angle.index == 1) {
      auto as_is = crnn_net_.get_text_line(unturned[i]);
      if (!as_is) return std::unexpected(as_is.error());
      // The comparison is strict, so a tie keeps the turned reading, including when both decoded
      // nothing. If the turned reading is empty and the unturned one scores 0.62, minus infinity
      // loses and the unturned text is used.
      if (reading_rank(*as_is) > reading_rank(*line)) {
        line = std::move(as_is);
        // The reported direction has to follow the chosen text: the reading came from the unturned
        // image, so the block must say upright.
        angle = Angle{0, angle.upright_score, angle.upright_score};
      }
      // Freed line by line, so the spare images do not all stay in memory until the loop ends.
      unturned[i].release();
    }
    TextBlock block;
    for (const Point& p : (*boxes)[i].points) {
      block.box_points.push_back({padded_coordinate(p.x, padding), padded_coordinate(p.y, padding)});
    }
    block.box_score = (*boxes)[i].score;
    block.angle_index = angle.index;
    block.angle_score = angle.score;
    block.text = std::move(line->text);
    block.text_score = line->score;
    result.text_blocks.push_back(std::move(block));
  }
  if (times != nullptr) times->recognition_ms = ms_between(directed, StageClock::now());
  return result;
}

}  // namespace zorvin::ocr
