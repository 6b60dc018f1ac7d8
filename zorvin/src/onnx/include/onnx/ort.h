// The process's one ONNX Runtime environment, shared by the span model and
// the text-recognition networks, and the versioned C API table.
//
//   const OrtApi& api = zorvin::onnx::api();
//   auto env = zorvin::onnx::env();           // created on first use
//   if (!env) ... env.error() is the runtime's message
//
// Thread safety: `api()` and `env()` may be called from any thread; the
// environment lives until the process ends. Tested by tests/models/native_test.cpp.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include <onnxruntime_c_api.h>

namespace zorvin::onnx {

// The API table of the ORT_API_VERSION this build was compiled against.
const OrtApi& api();

// Turns the runtime's telemetry off for this process, so that it writes no
// session or debug files (".ses", "mat-debug-<pid>.log") into the temporary
// folder. Call once at start, while the process has one thread, before env().
void switch_off_telemetry();

// The shared environment, or the runtime's error text.
[[nodiscard]] std::expected<OrtEnv*, std::string> env();

// Turns an OrtStatus into an error text and releases it; empty for success.
std::string take_status(OrtStatus* status);

struct SessionDeleter {
  void operator()(OrtSession* s) const { api().ReleaseSession(s); }
};
struct SessionOptionsDeleter {
  void operator()(OrtSessionOptions* s) const { api().ReleaseSessionOptions(s); }
};
struct ValueDeleter {
  void operator()(OrtValue* v) const { api().ReleaseValue(v); }
};
struct MemoryInfoDeleter {
  void operator()(OrtMemoryInfo* m) const { api().ReleaseMemoryInfo(m); }
};
struct TypeInfoDeleter {
  void operator()(OrtTypeInfo* t) const { api().ReleaseTypeInfo(t); }
};
struct ModelMetadataDeleter {
  void operator()(OrtModelMetadata* m) const { api().ReleaseModelMetadata(m); }
};

using SessionPtr = std::unique_ptr<OrtSession, SessionDeleter>;
using SessionOptionsPtr = std::unique_ptr<OrtSessionOptions, SessionOptionsDeleter>;
using ValuePtr = std::unique_ptr<OrtValue, ValueDeleter>;
using MemoryInfoPtr = std::unique_ptr<OrtMemoryInfo, MemoryInfoDeleter>;
using TypeInfoPtr = std::unique_ptr<OrtTypeInfo, TypeInfoDeleter>;
using ModelMetadataPtr = std::unique_ptr<OrtModelMetadata, ModelMetadataDeleter>;

}  // namespace zorvin::onnx
