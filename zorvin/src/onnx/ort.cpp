// Shared ONNX Runtime environment; see ort.h.
#include "onnx/ort.h"

#include <cstdlib>
#include <mutex>

namespace zorvin::onnx {

const OrtApi& api() {
  static const OrtApi* table = OrtGetApiBase()->GetApi(ORT_API_VERSION);
  return *table;
}

std::string take_status(OrtStatus* status) {
  if (status == nullptr) return {};
  std::string text = api().GetErrorMessage(status);
  api().ReleaseStatus(status);
  if (text.empty()) text = "onnxruntime error";
  return text;
}

void switch_off_telemetry() {
  // Read when the environment is created; no session option reaches it.
  ::setenv("ORT_DISABLE_TELEMETRY", "1", 1);
}

std::expected<OrtEnv*, std::string> env() {
  static std::once_flag once;
  static OrtEnv* shared = nullptr;
  static std::string error;
  std::call_once(once, [] {
    OrtEnv* created = nullptr;
    error = take_status(api().CreateEnv(ORT_LOGGING_LEVEL_ERROR, "zorvin", &created));
    if (error.empty()) {
      shared = created;
      take_status(api().DisableTelemetryEvents(shared));  // no events either, whatever started it
    }
  });
  if (shared == nullptr) return std::unexpected(error);
  return shared;
}

}  // namespace zorvin::onnx
