// Line recognition; see crnn_net.h. Built with -ffp-contract=off.
#include "ocr/engine/crnn_net.h"

#include <bit>
#include <cmath>
#include <limits>

#include "ocr/engine/ocr_utils.h"

namespace zorvin::ocr {

// The position of a key is the class number in the network's output. "#" takes place 0, which
// decode treats as blank, and a space is added as the last class. Text "a\nb\n" gives #, a, b and
// space; the final newline adds no key.
std::vector<std::string> CrnnNet::keys_from_dictionary(std::string_view text) {
  std::vector<std::string> keys{"#"};
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      keys.emplace_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // An empty line is kept as an empty key, because dropping it would shift the number of every
    // key after it.
    keys.emplace_back(line);
    start = end + 1;
  }
  keys.emplace_back(" ");
  return keys;
}

// Same numbering as for a dictionary, but the text after the last newline always counts as a key,
// even when empty: "a\nb\n" gives #, a, b, an empty key and space. Carriage returns are left in
// place.
std::vector<std::string> CrnnNet::keys_from_metadata(std::string_view value) {
  std::vector<std::string> keys{"#"};
  std::size_t start = 0;
  while (true) {
    std::size_t end = value.find('\n', start);
    if (end == std::string_view::npos) {
      keys.emplace_back(value.substr(start));
      break;
    }
    keys.emplace_back(value.substr(start, end - start));
    start = end + 1;
  }
  keys.emplace_back(" ");
  return keys;
}

// Takes the best class of each step, then drops blanks and repeats. Steps a, a, blank, a give
// "aa": the second a repeats the first, while the blank separates the third. scores must hold at
// least steps * classes values.
TextLine CrnnNet::decode(std::span<const float> scores, std::size_t steps, std::size_t classes,
                         const std::vector<std::string>& keys) {
  TextLine line;
  float sum = 0.0f;
  std::uint32_t emitted = 0;
  std::size_t previous = 0;
  for (std::size_t i = 0; i < steps; ++i) {
    const float* step = scores.data() + i * classes;
    std::size_t best = 0;
    float best_score = std::numeric_limits<float>::lowest();
    for (std::size_t k = 0; k < classes; ++k) {
      if (step[k] > best_score) {
        best_score = step[k];
        best = k;
      }
    }
    // A class beyond the key list adds neither text nor score.
    if (best != 0 && best < keys.size() && (i == 0 || best != previous)) {
      line.text += keys[best];
      sum += best_score;
      ++emitted;
    }
    // Updated for blanks too, which is what lets a doubled letter through.
    previous = best;
  }
  // The mean covers emitted characters only. With none emitted this is 0 / 0, so an empty line
  // scores NaN, as get_text_line also returns for a line of zero width.
  line.score = sum / static_cast<float>(emitted);
  return line;
}

OcrStatus CrnnNet::get_keys() {
  if (!loaded()) return ocr_fail(OcrError::not_initialized());
  const OrtApi& api = onnx::api();
  OrtModelMetadata* raw = nullptr;
  if (std::string error = onnx::take_status(api.SessionGetModelMetadata(session(), &raw)); !error.empty())
    return ocr_fail(OcrError::model("crnn_net metadata: " + error));
  onnx::ModelMetadataPtr metadata(raw);
  OrtAllocator* allocator = nullptr;
  if (std::string error = onnx::take_status(api.GetAllocatorWithDefaultOptions(&allocator)); !error.empty())
    return ocr_fail(OcrError::model("crnn_net metadata: " + error));
  char* value = nullptr;
  if (std::string error =
          onnx::take_status(api.ModelMetadataLookupCustomMetadataMap(metadata.get(), allocator, "character", &value));
      !error.empty())
    return ocr_fail(OcrError::model("crnn_net metadata: " + error));
  // A missing entry is no error to ONNX Runtime: the call succeeds and leaves value null.
  if (value == nullptr) return ocr_fail(OcrError::model("crnn_net character metadata missing"));
  // Copies the text into strings, so the buffer can be freed on the next line.
  std::vector<std::string> keys = keys_from_metadata(value);
  onnx::take_status(api.AllocatorFree(allocator, value));
  keys_ = std::move(keys);
  return {};
}

OcrResultOr<TextLine> CrnnNet::get_text_line(const cv::Mat& line) const {
  if (!loaded()) return ocr_fail(OcrError::not_initialized());
  const float factor = 48.0f / static_cast<float>(line.rows);
  const float scaled = static_cast<float>(line.cols) * factor;
  // The comparison also sends NaN to 0, as for a 0x0 image. A very narrow line can truncate to 0
  // as well: 1 by 100 gives 0.48.
  const std::uint32_t width = scaled > 0.0f ? static_cast<std::uint32_t>(scaled) : 0;
  if (width == 0) return TextLine{{}, std::numeric_limits<float>::quiet_NaN()};
  auto resized = OcrUtils::resize_triangle(line, width, 48);
  if (!resized) return std::unexpected(resized.error());
  const float scale = std::bit_cast<float>(0x3C008081u);
  std::vector<float> tensor =
      OcrUtils::substract_mean_normalize(*resized, {127.5f, 127.5f, 127.5f}, {scale, scale, scale});
  auto output = run(tensor, {1, 3, 48, static_cast<std::int64_t>(width)});
  if (!output) return std::unexpected(output.error());
  // The output is read as batch, steps, classes. The batch size is not looked at, since one line
  // is sent at a time.
  if (output->shape.size() < 3 || output->shape[1] < 0 || output->shape[2] < 0)
    return ocr_fail(OcrError::model("crnn_net output has fewer than three dimensions"));
  const auto steps = static_cast<std::size_t>(output->shape[1]);
  const auto classes = static_cast<std::size_t>(output->shape[2]);
  // decode indexes by steps and classes without checks of its own, so the data must cover both.
  if (steps * classes > output->count) return ocr_fail(OcrError::model("crnn_net output is shorter than its shape"));
  return decode(std::span<const float>(output->data, output->count), steps, classes, keys_);
}

}  // namespace zorvin::ocr
