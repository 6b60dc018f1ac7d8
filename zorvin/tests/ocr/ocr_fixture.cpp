// Shared helpers of the recognition tests; see ocr_fixture.h.
#include "ocr_fixture.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <random>
#include <string_view>

#include "orvek/ocr_networks.h"

namespace zorvin::ocr::testing {

std::filesystem::path networks_dir() { return orvek::ocr_networks::kCacheDir; }

std::string cached_network(const char* role) { return (networks_dir() / orvek::ocr_networks::cached(role)).string(); }

bool networks_available() {
  const auto dir = networks_dir();
  for (const auto& n : orvek::ocr_networks::kNetworks) {
    // is_regular_file follows links and gives false for a missing path, so one absent or dangling
    // entry makes the whole set unavailable.
    if (!std::filesystem::is_regular_file(dir / n.cached)) return false;
  }
  return true;
}

void make_model_dir(const std::filesystem::path& dir, const std::string& skip, bool with_dict) {
  std::filesystem::create_directories(dir);
  const auto src = networks_dir();
  for (const auto& n : orvek::ocr_networks::kNetworks) {
    if (n.role == skip || (!with_dict && std::string_view(n.role) == "dict")) continue;
    // The link is made without checking its target, so callers ask networks_available() first; a
    // name already present in `dir` makes create_symlink throw.
    std::filesystem::create_symlink(src / n.cached, dir / n.served);
  }
}

const OcrLite* shared_pipeline() {
  // The initialiser runs once per process, and a null result is kept as well, so later calls do
  // not try the load again.
  static std::unique_ptr<OcrLite> pipeline = [] {
    if (!networks_available()) return std::unique_ptr<OcrLite>();
    auto ocr = std::make_unique<OcrLite>();
    const auto dir = networks_dir();
    auto ok = ocr->init_models_with_dict(cached_network("det"), cached_network("cls"), cached_network("rec"),
                                         cached_network("dict"), 2);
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
  // EXPECT_NE does not leave the function, and ASSERT_NE cannot be used in one that returns a
  // value, hence the separate exit.
  if (ocr == nullptr) return {};
  auto result = ocr->detect(rgb, OcrOptions{});
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().display());
  std::vector<std::string> texts;
  if (!result) return texts;
  for (const auto& block : result->text_blocks) texts.push_back(block.text);
  // Moved last, after the loop has copied the texts out of the blocks.
  if (out != nullptr) *out = std::move(*result);
  return texts;
}

}  // namespace zorvin::ocr::testing
