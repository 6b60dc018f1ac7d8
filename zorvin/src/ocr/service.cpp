// The recognition service: request checks, the engine slot, page records.
// Built with -ffp-contract=off (page confidences are 32-bit sums).
#include "ocr/service.h"

#include <cmath>
#include <cstdlib>

#include <orvek/text/text.h>
#include "ocr/engine/ocr_lite.h"
#include "ocr/page_image.h"
#include "page_record.h"

namespace zorvin::ocr {

struct OcrEngine::Impl {
  std::optional<std::string> init_error;
  std::unique_ptr<OcrLite> ocr_lite;
  bool ready = false;
};

// The engine slot as the action functions below use it.
struct OcrEngineAccess {
  using Impl = OcrEngine::Impl;
  static Impl& impl(OcrEngine& engine) { return *engine.impl; }
  static const Impl& impl(const OcrEngine& engine) { return *engine.impl; }
};

OcrEngine::OcrEngine() : impl(std::make_unique<Impl>()) {}
OcrEngine::~OcrEngine() = default;

void OcrEngine::release_memory() {
  impl->ocr_lite.reset();
  impl->ready = false;
  impl->init_error.reset();
}

namespace {

const std::vector<std::string> kDetectionNames{"PP-OCRv6_det_small.onnx", "PP-OCRv5_det_mobile.onnx",
                                               "ch_PP-OCRv5_mobile_det.onnx"};
const std::vector<std::string> kClassifierNames{"ch_ppocr_mobile_v2.0_cls_mobile.onnx",
                                                "ch_ppocr_mobile_v2.0_cls.onnx"};
const std::vector<std::string> kRecognitionNames{"arabic_PP-OCRv5_rec_mobile.onnx", "en_PP-OCRv5_rec_mobile.onnx"};
const std::vector<std::string> kDictionaryNames{"ppocrv5_arabic_dict.txt", "arabic_dict.txt", "ppocr_keys_v1.txt"};

constexpr std::uint32_t kThreads = 2;

std::optional<std::string> process_env_utf8(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !orvek::text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::string path_text(const std::filesystem::path& path) {
  std::string text = path.string();
  return orvek::text::is_valid_utf8(text) ? text : std::string();
}

struct PageEntry {
  std::uint32_t page_number = 1;
  std::string image_path;
};

std::vector<PageEntry> page_list(const Json& payload) {
  std::vector<PageEntry> pages;
  if (!payload.is_object()) return pages;
  std::optional<std::string> source_path;
  if (auto it = payload.find("source_path"); it != payload.end() && it->is_string())
    source_path = it->get<std::string>();
  if (auto it = payload.find("pages"); it != payload.end() && it->is_array()) {
    for (const Json& element : *it) {
      PageEntry entry;
      if (element.is_object()) {
        if (auto n = element.find("page_number"); n != element.end()) {
          if (n->is_number_unsigned()) {
            entry.page_number = static_cast<std::uint32_t>(n->get<std::uint64_t>());
          } else if (n->is_number_integer() && n->get<std::int64_t>() >= 0) {
            entry.page_number = static_cast<std::uint32_t>(n->get<std::int64_t>());
          }
        }
        if (auto p = element.find("image_path"); p != element.end() && p->is_string()) {
          entry.image_path = p->get<std::string>();
        } else if (source_path) {
          entry.image_path = *source_path;
        } else {
          continue;
        }
      } else if (source_path) {
        entry.image_path = *source_path;
      } else {
        continue;
      }
      pages.push_back(std::move(entry));
    }
  }
  if (pages.empty() && source_path) pages.push_back({1, *source_path});
  return pages;
}

bool flag(const Json& payload, const char* key, bool fallback) {
  if (!payload.is_object()) return fallback;
  auto it = payload.find(key);
  return it != payload.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// Loads a fresh pipeline into the slot.
std::expected<void, HandlerError> load(OcrEngineAccess::Impl& slot) {
  const std::filesystem::path dir = model_directory(process_env_utf8);
  const std::string dir_text = dir.string();
  const auto det = find_model(dir, kDetectionNames);
  if (!det)
    return std::unexpected(HandlerError{ErrorCode::OcrEngineNotFound, "detection ONNX not found under " + dir_text});
  const auto cls = find_model(dir, kClassifierNames);
  if (!cls)
    return std::unexpected(HandlerError{ErrorCode::OcrEngineNotFound, "classifier ONNX not found under " + dir_text});
  const auto rec = find_model(dir, kRecognitionNames);
  if (!rec)
    return std::unexpected(HandlerError{ErrorCode::OcrEngineNotFound, "recognition ONNX not found under " + dir_text});
  const auto dict = find_model(dir, kDictionaryNames);

  auto pipeline = std::make_unique<OcrLite>();
  const OcrStatus status = dict ? pipeline->init_models_with_dict(path_text(*det), path_text(*cls), path_text(*rec),
                                                                  path_text(*dict), kThreads)
                                : pipeline->init_models(path_text(*det), path_text(*cls), path_text(*rec), kThreads);
  if (!status) {
    slot.ready = false;
    slot.ocr_lite.reset();
    slot.init_error = status.error().display();
    return std::unexpected(HandlerError{ErrorCode::OcrEngineNotFound, "failed to initialize OCR: " + *slot.init_error});
  }
  slot.ocr_lite = std::move(pipeline);
  slot.ready = true;
  slot.init_error.reset();
  return {};
}

std::expected<PageRecord, HandlerError> recognise_page(const OcrLite& ocr, const PageEntry& entry,
                                                       bool include_confidence, bool include_blocks, float threshold) {
  OcrResult result;
  {
    auto image = load_page_image(entry.image_path);
    if (!image) {
      const char* stage = image.error().stage == ImageError::Stage::Open     ? "open "
                          : image.error().stage == ImageError::Stage::Format ? "format "
                                                                             : "decode ";
      return std::unexpected(
          HandlerError{ErrorCode::InvalidImage, std::string(stage) + entry.image_path + ": " + image.error().text});
    }
    auto detected = ocr.detect(*image, OcrOptions{});
    if (!detected) {
      return std::unexpected(HandlerError{ErrorCode::OcrFailed, "OCR inference failed: " + detected.error().display()});
    }
    result = std::move(*detected);
  }

  return page_record(result, entry.page_number, include_confidence, include_blocks, threshold);
}

}  // namespace

Json info(const SidecarConfig& config) {
  return Json{{"enabled", config.ocr.enabled},
              {"engine", "rapidocr-onnx"},
              {"include_blocks", config.ocr.include_blocks},
              {"include_confidence", config.ocr.include_confidence},
              {"languages", config.ocr.languages},
              {"low_confidence_threshold", number_or_null(config.ocr.low_confidence_threshold)},
              {"timeout_per_page_seconds", config.ocr.timeout_per_page_seconds},
              {"timeout_seconds", config.ocr.timeout_seconds},
              {"use_gpu", false},
              {"workers", 1}};
}

Json health(const SidecarConfig& config, const OcrEngine& engine) {
  const OcrEngineAccess::Impl& slot = OcrEngineAccess::impl(engine);
  return Json{{"enabled", config.ocr.enabled},
              {"engine", "rapidocr-onnx"},
              {"init_error", slot.init_error ? Json(*slot.init_error) : Json(nullptr)},
              {"languages", config.ocr.languages},
              {"ready", slot.ready}};
}

HandlerResult process(const SidecarConfig& config, OcrEngine& engine, const Json& payload) {
  if (!config.ocr.enabled) return handler_error("OCR_DISABLED", "OCR is disabled in configuration");
  std::string source_type;
  if (payload.is_object()) {
    if (auto it = payload.find("source_type"); it != payload.end() && it->is_string())
      source_type = it->get<std::string>();
  }
  source_type = orvek::text::ascii_lower(source_type);
  if (source_type == "pdf") {
    return handler_error("NOT_IMPLEMENTED",
                         "PDF OCR is host-side (Phase 06b); send rasterized images with source_type=image");
  }
  if (source_type != "image" && source_type != "images") {
    return handler_error("OCR_FAILED", "unsupported source_type: " + source_type);
  }

  OcrEngineAccess::Impl& slot = OcrEngineAccess::impl(engine);
  if (!slot.ready || !slot.ocr_lite) {
    if (auto loaded = load(slot); !loaded) return std::unexpected(loaded.error());
  }
  const bool include_confidence = flag(payload, "include_confidence", config.ocr.include_confidence);
  const bool include_blocks = flag(payload, "include_blocks", config.ocr.include_blocks);
  const float threshold = config.ocr.low_confidence_threshold;

  const std::vector<PageEntry> pages = page_list(payload);
  if (pages.empty()) return handler_error("INVALID_IMAGE", "no image paths in request");

  Json records = Json::array();
  Json warnings = Json::array();
  bool any_text = false;
  for (const PageEntry& entry : pages) {
    auto page = recognise_page(*slot.ocr_lite, entry, include_confidence, include_blocks, threshold);
    if (!page) return std::unexpected(page.error());
    any_text = any_text || page->has_text;
    const Json& warning = page->record["warning"];
    if (warning.is_string() && std::find(warnings.begin(), warnings.end(), warning) == warnings.end()) {
      warnings.push_back(warning);
    }
    records.push_back(std::move(page->record));
  }
  engine.release_memory();
  if (!any_text) return handler_error("OCR_FAILED", "NO_TEXT_FOUND: OCR produced no text");
  Json document_id = nullptr;
  if (payload.is_object()) {
    if (auto it = payload.find("document_id"); it != payload.end()) document_id = *it;
  }
  return Json{
      {"document_id", std::move(document_id)}, {"pages", std::move(records)}, {"warnings", std::move(warnings)}};
}

}  // namespace zorvin::ocr
