// The text-recognition slot as the dispatcher sees it.
#include "ocr/service.h"

namespace zorvin::ocr {

struct OcrEngine::Impl {
  std::optional<std::string> init_error;
  bool ready = false;
};

OcrEngine::OcrEngine() : impl(std::make_unique<Impl>()) {}
OcrEngine::~OcrEngine() = default;

void OcrEngine::release_memory() {
  impl->ready = false;
  impl->init_error.reset();
}

Json info(const SidecarConfig& config) {
  return Json{{"enabled", config.ocr.enabled},
              {"engine", "rapidocr-onnx"},
              {"include_blocks", config.ocr.include_blocks},
              {"include_confidence", config.ocr.include_confidence},
              {"languages", config.ocr.languages},
              {"low_confidence_threshold", static_cast<double>(config.ocr.low_confidence_threshold)},
              {"timeout_per_page_seconds", config.ocr.timeout_per_page_seconds},
              {"timeout_seconds", config.ocr.timeout_seconds},
              {"use_gpu", false},
              {"workers", 1}};
}

Json health(const SidecarConfig& config, const OcrEngine& engine) {
  return Json{{"enabled", config.ocr.enabled},
              {"engine", "rapidocr-onnx"},
              {"init_error", engine.impl->init_error ? Json(*engine.impl->init_error) : Json(nullptr)},
              {"languages", config.ocr.languages},
              {"ready", engine.impl->ready}};
}

HandlerResult process(const SidecarConfig&, OcrEngine&, const Json&) {
  return handler_error("NOT_IMPLEMENTED", "ocr_process is not available in this build yet");
}

}  // namespace zorvin::ocr
