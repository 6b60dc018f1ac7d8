// The text-recognition service: "ocr_process", "ocr_info", "ocr_health".
//
// The dispatcher owns one OcrEngine slot for the life of the process. Only
// "ocr_process" changes it: it loads the pipeline from the recognition model
// folder when the slot is not ready and releases it again after the
// request's last page. A request that fails after the load (no image paths,
// an unreadable image, a pipeline failure) leaves the networks loaded for the
// next request. Not thread safe: the dispatcher serves one request at a time.
// Tested by tests/ocr/service_test.cpp and tests/ocr/zorvin_ocr_test.cpp.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "handler.h"

namespace zorvin::ocr {

class OcrLite;

class OcrEngine {
 public:
  OcrEngine();
  ~OcrEngine();
  OcrEngine(const OcrEngine&) = delete;
  OcrEngine& operator=(const OcrEngine&) = delete;

  // Drops the pipeline, clears the ready flag and the last error.
  void release_memory();

 private:
  friend struct OcrEngineAccess;  // the action functions of service.cpp
  struct Impl;
  std::unique_ptr<Impl> impl;
};

HandlerResult process(const SidecarConfig& config, OcrEngine& engine, const Json& payload);
Json info(const SidecarConfig& config);
Json health(const SidecarConfig& config, const OcrEngine& engine);

// The recognition model folder: RAPIDOCR_MODEL_DIR (trimmed, when not
// blank), else ORVEK_MODELS__DIRECTORY or MODEL_PATH joined with "ocr", else
// the first existing of ./data/models/ocr, ../../data/models/ocr and
// ../../../data/models/ocr, else ./data/models/ocr.
[[nodiscard]] std::filesystem::path model_directory(const EnvLookup& env);

// The first of `names` directly in `directory` (a regular file, links
// followed), else the first file met in a depth-first walk below it whose
// name is any of `names`. Directories reached twice through links are
// walked once.
[[nodiscard]] std::optional<std::filesystem::path> find_model(const std::filesystem::path& directory,
                                                              const std::vector<std::string>& names);

}  // namespace zorvin::ocr
