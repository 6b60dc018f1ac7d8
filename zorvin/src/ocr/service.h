// The text-recognition service: "ocr_process", "ocr_info", "ocr_health".
//
// The dispatcher owns one OcrEngine slot for the life of the process. Only
// "ocr_process" changes it: it initialises the recogniser when the slot is not
// ready and releases it again after the request's last page.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "config.h"
#include "handler.h"

namespace zorvin::ocr {

class OcrEngine {
 public:
  OcrEngine();
  ~OcrEngine();
  OcrEngine(const OcrEngine&) = delete;
  OcrEngine& operator=(const OcrEngine&) = delete;

  // Drops the recogniser, clears the ready flag and the last error.
  void release_memory();

  struct Impl;
  std::unique_ptr<Impl> impl;
};

HandlerResult process(const SidecarConfig& config, OcrEngine& engine, const Json& payload);
Json info(const SidecarConfig& config);
Json health(const SidecarConfig& config, const OcrEngine& engine);

}  // namespace zorvin::ocr
