// Session loading and single-tensor runs for the three networks; see base_net.h.
#include "ocr/engine/base_net.h"

#include "util/files.h"

namespace zorvin::ocr {
namespace {

using onnx::api;

// Turns an ORT status into an Onnx error; empty result for success.
std::expected<void, OcrError> check(OrtStatus* status) {
  // The text is empty exactly when check treats the call as a success.
  std::string text = onnx::take_status(status);
  if (!text.empty()) return std::unexpected(OcrError::onnx(std::move(text)));
  return {};
}

// Holds a name that ONNX Runtime allocated and gives it back to the same allocator, also when a
// later call returns early. text stays null if the name call failed, and then nothing is freed.
struct AllocatedName {
  OrtAllocator* allocator = nullptr;
  char* text = nullptr;
  ~AllocatedName() {
    if (text != nullptr) onnx::take_status(api().AllocatorFree(allocator, text));
  }
};

}  // namespace

// Builds everything in locals and stores it in the members only at the end, so a failed load
// leaves a previously loaded network as it was.
OcrStatus BaseNet::init_model(const std::string& model_path, std::uint32_t thread_count) {
  // ONNX Runtime opens the file itself: a FIFO would block it, a device never end.
  if (auto file = files::open_regular(model_path); !file && file.error().os_code == 0)
    return ocr_fail(OcrError::io(model_path + ": " + file.error().text));
  auto env = onnx::env();
  if (!env) return ocr_fail(OcrError::onnx(env.error()));
  OrtSessionOptions* raw_options = nullptr;
  if (auto ok = check(api().CreateSessionOptions(&raw_options)); !ok) return ok;
  // Each raw pointer goes into its owner right after the call that filled it, before the next
  // check can return.
  onnx::SessionOptionsPtr options(raw_options);
  if (auto ok = check(api().SetSessionGraphOptimizationLevel(options.get(), ORT_ENABLE_EXTENDED)); !ok) return ok;
  // The same count serves for threads within an operator and across operators; 0 lets ONNX Runtime
  // choose.
  const int threads = static_cast<int>(thread_count);
  if (auto ok = check(api().SetIntraOpNumThreads(options.get(), threads)); !ok) return ok;
  if (auto ok = check(api().SetInterOpNumThreads(options.get(), threads)); !ok) return ok;
  OrtSession* raw_session = nullptr;
  if (auto ok = check(api().CreateSession(*env, model_path.c_str(), options.get(), &raw_session)); !ok) return ok;
  onnx::SessionPtr session(raw_session);

  OrtAllocator* allocator = nullptr;
  if (auto ok = check(api().GetAllocatorWithDefaultOptions(&allocator)); !ok) return ok;
  std::size_t inputs = 0;
  if (auto ok = check(api().SessionGetInputCount(session.get(), &inputs)); !ok) return ok;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < inputs; ++i) {
    AllocatedName name{allocator, nullptr};
    if (auto ok = check(api().SessionGetInputName(session.get(), i, allocator, &name.text)); !ok) return ok;
    // Copies the text, since name frees the original at the end of this pass.
    names.emplace_back(name.text);
  }
  std::size_t outputs = 0;
  if (auto ok = check(api().SessionGetOutputCount(session.get(), &outputs)); !ok) return ok;
  std::string output;
  // Only the first output is ever requested. A model without outputs still loads, and run then
  // refuses it because the name is empty.
  if (outputs > 0) {
    AllocatedName name{allocator, nullptr};
    if (auto ok = check(api().SessionGetOutputName(session.get(), 0, allocator, &name.text)); !ok) return ok;
    output = name.text;
  }
  // Nothing below can fail any more, so names and session change together.
  input_names_ = std::move(names);
  output_name_ = std::move(output);
  session_ = std::move(session);
  return {};
}

// Feeds one float tensor to the first input and returns the first output. shape must multiply out
// to no more than the number of values, or creating the tensor fails. The returned data points
// into the tensor held by value, so it is valid only while the NetOutput, or one it was moved to,
// is alive.
OcrResultOr<NetOutput> BaseNet::run(std::span<float> values, const std::vector<std::int64_t>& shape) const {
  if (!session_) return ocr_fail(OcrError::not_initialized());
  if (input_names_.empty()) return ocr_fail(OcrError::onnx("network has no inputs"));
  if (output_name_.empty()) return ocr_fail(OcrError::onnx("network has no outputs"));

  OrtMemoryInfo* raw_info = nullptr;
  if (auto ok = check(api().CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &raw_info)); !ok)
    return std::unexpected(ok.error());
  onnx::MemoryInfoPtr info(raw_info);
  OrtValue* raw_input = nullptr;
  // The tensor uses the caller's memory directly and makes no copy, so values must stay alive and
  // unchanged until Run has returned.
  if (auto ok =
          check(api().CreateTensorWithDataAsOrtValue(info.get(), values.data(), values.size_bytes(), shape.data(),
                                                     shape.size(), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &raw_input));
      !ok)
    return std::unexpected(ok.error());
  onnx::ValuePtr input(raw_input);

  const char* input_name = input_names_.front().c_str();
  const char* output_name = output_name_.c_str();
  const OrtValue* inputs[] = {input.get()};
  // A null output pointer asks ONNX Runtime to allocate the result itself, which is needed because
  // its size is not known here.
  OrtValue* raw_output = nullptr;
  if (auto ok = check(api().Run(session_.get(), nullptr, &input_name, inputs, 1, &output_name, 1, &raw_output)); !ok)
    return std::unexpected(ok.error());
  NetOutput out;
  // Takes ownership before the queries below, so an early return also releases the tensor.
  out.value.reset(raw_output);

  OrtTensorTypeAndShapeInfo* raw_shape = nullptr;
  if (auto ok = check(api().GetTensorTypeAndShape(out.value.get(), &raw_shape)); !ok)
    return std::unexpected(ok.error());
  std::unique_ptr<OrtTensorTypeAndShapeInfo, void (*)(OrtTensorTypeAndShapeInfo*)> shape_info(
      raw_shape, [](OrtTensorTypeAndShapeInfo* p) { api().ReleaseTensorTypeAndShapeInfo(p); });
  ONNXTensorElementDataType type{};
  if (auto ok = check(api().GetTensorElementType(shape_info.get(), &type)); !ok) return std::unexpected(ok.error());
  // The data pointer is cast to float further down without any conversion, so another element type
  // must be stopped here.
  if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
    return ocr_fail(OcrError::onnx("network output is not a 32-bit float tensor"));
  std::size_t dims = 0;
  if (auto ok = check(api().GetDimensionsCount(shape_info.get(), &dims)); !ok) return std::unexpected(ok.error());
  // GetDimensions writes into memory the caller provides, so the vector gets its length first.
  // These are the actual sizes of this result, not the model's declared ones.
  out.shape.resize(dims);
  if (auto ok = check(api().GetDimensions(shape_info.get(), out.shape.data(), dims)); !ok)
    return std::unexpected(ok.error());
  if (auto ok = check(api().GetTensorShapeElementCount(shape_info.get(), &out.count)); !ok)
    return std::unexpected(ok.error());
  void* data = nullptr;
  if (auto ok = check(api().GetTensorMutableData(out.value.get(), &data)); !ok) return std::unexpected(ok.error());
  out.data = static_cast<const float*>(data);
  return out;
}

}  // namespace zorvin::ocr
