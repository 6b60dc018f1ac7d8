// One ONNX Runtime network of the recognition pipeline: its session, its
// input names and a single-tensor run.
//
//   BaseNet net;
//   if (auto ok = net.init_model("det.onnx", 2); !ok) ... ok.error()
//   auto out = net.run(values, {1, 3, h, w});   // first output, as floats
//
// Not thread safe: one call at a time. Tested by tests/ocr/engine_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ocr/engine/ocr_error.h"
#include "onnx/ort.h"

namespace zorvin::ocr {

// The first output of a run: its values and its shape.
struct NetOutput {
  onnx::ValuePtr value;
  const float* data = nullptr;
  std::size_t count = 0;
  std::vector<std::int64_t> shape;
};

class BaseNet {
 public:
  // Builds the session (optimisation level 2, `thread_count` intra- and
  // inter-op threads) and records the input names. On failure the previous
  // session and names are kept.
  [[nodiscard]] OcrStatus init_model(const std::string& model_path, std::uint32_t thread_count);

  [[nodiscard]] bool loaded() const { return session_ != nullptr; }
  [[nodiscard]] const std::vector<std::string>& input_names() const { return input_names_; }
  [[nodiscard]] OrtSession* session() const { return session_.get(); }

  // Runs the network with one float tensor under the first input name and
  // returns the first output read as 32-bit floats. The caller checks
  // `loaded()` first; `values` must outlive the call.
  [[nodiscard]] OcrResultOr<NetOutput> run(std::span<float> values, const std::vector<std::int64_t>& shape) const;

 private:
  std::vector<std::string> input_names_;
  std::string output_name_;
  onnx::SessionPtr session_;
};

}  // namespace zorvin::ocr
