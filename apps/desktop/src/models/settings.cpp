// The process-wide provisioning settings and the built-in pins.
// Tested through tests/models/manifest_test.cpp and download_test.cpp.
#include "models/settings.h"

#include <mutex>

#include <orvek/pins.h>

namespace orvek::models {
namespace {

// Holds one settings value for the whole process behind a mutex and builds the built-in pin set
// from the pin tables. Settings are read as a copy and replaced whole, so a caller never sees half
// of an update.
std::mutex g_lock;
ProvisionSettings g_settings;  // guarded by g_lock

// Where each recognition file lies on the OCR hub, in pin order.
constexpr std::string_view kOcrFilePaths[] = {
    "/models/RapidAI/RapidOCR/resolve/v3.9.2/onnx/PP-OCRv6/det/PP-OCRv6_det_small.onnx",
    "/models/RapidAI/RapidOCR/resolve/v3.9.2/onnx/PP-OCRv5/rec/arabic_PP-OCRv5_rec_mobile.onnx",
    "/models/RapidAI/RapidOCR/resolve/v3.9.2/onnx/PP-OCRv4/cls/ch_ppocr_mobile_v2.0_cls_mobile.onnx",
    "/models/RapidAI/RapidOCR/resolve/v3.9.2/paddle/PP-OCRv5/rec/arabic_PP-OCRv5_rec_mobile/ppocrv5_arabic_dict.txt",
};
// Paths and pins are paired by index. This checks only the counts; the order has to be kept by
// hand.
static_assert(std::size(kOcrFilePaths) == std::size(pins::kOcrFilePins));

}  // namespace

// A model without a pin keeps the defaults of PinSet.
PinSet builtin_pins() {
  PinSet p;
  if (const auto* g = pins::find_model_pin("gliner")) {
    p.gliner_sha256 = g->sha256;
    p.gliner_size_bytes = g->size_bytes;
  }
  if (const auto* s = pins::find_model_pin("slm")) {
    p.slm_sha256 = s->sha256;
    p.slm_size_bytes = s->size_bytes;
  }
  for (std::size_t i = 0; i < std::size(pins::kOcrFilePins); ++i) {
    const auto& f = pins::kOcrFilePins[i];
    p.ocr_files.push_back({std::string(f.name), std::string(f.sha256), f.size_bytes, std::string(kOcrFilePaths[i])});
  }
  for (const auto& f : pins::kGlinerFilePins)
    p.gliner_files.push_back(
        {std::string(f.name), std::string(f.sha256), f.size_bytes, "/gliner/saudi-pii-v2/" + std::string(f.name)});
  return p;
}

// The copy does not follow later changes; call again to see them.
ProvisionSettings provision_settings() {
  std::lock_guard lock(g_lock);
  return g_settings;
}

void set_provision_settings(ProvisionSettings settings) {
  std::lock_guard lock(g_lock);
  g_settings = std::move(settings);
}

// Takes no lock itself: set_provision_settings locks g_lock, which is not recursive.
void reset_provision_settings() { set_provision_settings(ProvisionSettings{}); }

}  // namespace orvek::models
