// Shared helpers of the recognition tests; see ocr_fixture.h.
#include "ocr_fixture.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <random>

namespace zorvin::ocr::testing {

std::filesystem::path networks_dir() { return ORVEK_OCR_NETWORKS; }

bool networks_available() {
  const auto dir = networks_dir();
  for (const char* name : {"ch_PP-OCRv4_det_infer.onnx", "ch_ppocr_mobile_v2.0_cls_infer.onnx",
                           "ch_PP-OCRv4_rec_infer.onnx", "ppocr_keys_v1.txt"}) {
    if (!std::filesystem::is_regular_file(dir / name)) return false;
  }
  return true;
}

void make_model_dir(const std::filesystem::path& dir, const std::string& skip, bool with_dict) {
  std::filesystem::create_directories(dir);
  const auto src = networks_dir();
  if (skip != "det")
    std::filesystem::create_symlink(src / "ch_PP-OCRv4_det_infer.onnx", dir / "PP-OCRv5_det_mobile.onnx");
  if (skip != "cls")
    std::filesystem::create_symlink(src / "ch_ppocr_mobile_v2.0_cls_infer.onnx", dir / "ch_ppocr_mobile_v2.0_cls.onnx");
  if (skip != "rec")
    std::filesystem::create_symlink(src / "ch_PP-OCRv4_rec_infer.onnx", dir / "en_PP-OCRv5_rec_mobile.onnx");
  if (with_dict) std::filesystem::create_symlink(src / "ppocr_keys_v1.txt", dir / "ppocr_keys_v1.txt");
}

const OcrLite* shared_pipeline() {
  static std::unique_ptr<OcrLite> pipeline = [] {
    if (!networks_available()) return std::unique_ptr<OcrLite>();
    auto ocr = std::make_unique<OcrLite>();
    const auto dir = networks_dir();
    auto ok = ocr->init_models_with_dict(
        (dir / "ch_PP-OCRv4_det_infer.onnx").string(), (dir / "ch_ppocr_mobile_v2.0_cls_infer.onnx").string(),
        (dir / "ch_PP-OCRv4_rec_infer.onnx").string(), (dir / "ppocr_keys_v1.txt").string(), 2);
    if (!ok) return std::unique_ptr<OcrLite>();
    return ocr;
  }();
  return pipeline.get();
}

std::vector<std::string> recognise(const PageSpec& spec, OcrResult* out) {
  ScratchDir dir;
  const std::string path = dir.file("page.png");
  EXPECT_TRUE(render_page(spec, path));
  cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  const OcrLite* ocr = shared_pipeline();
  EXPECT_NE(ocr, nullptr);
  if (ocr == nullptr) return {};
  auto result = ocr->detect(rgb, OcrOptions{});
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().display());
  std::vector<std::string> texts;
  if (!result) return texts;
  for (const auto& block : result->text_blocks) texts.push_back(block.text);
  if (out != nullptr) *out = std::move(*result);
  return texts;
}

}  // namespace zorvin::ocr::testing
