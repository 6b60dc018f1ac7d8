// The native libraries link and start: ONNX Runtime's environment through its
// API table, and llama.cpp's CPU backends.
#include <ggml-backend.h>
#include <gtest/gtest.h>
#include <llama.h>

#include "onnx/ort.h"

// Each test starts one native library for real, so a broken link or a missing backend shows up
// here and not in a model test. The first compares two calls for the environment, which must give
// the same one.
TEST(Native, OnnxRuntimeEnvironmentIsCreatedOnce) {
  auto env = zorvin::onnx::env();
  ASSERT_TRUE(env) << env.error();
  EXPECT_EQ(*env, *zorvin::onnx::env());
  OrtMemoryInfo* info = nullptr;
  ASSERT_EQ(
      zorvin::onnx::take_status(zorvin::onnx::api().CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &info)),
      "");
  zorvin::onnx::MemoryInfoPtr owned(info);
  EXPECT_NE(std::string(OrtGetApiBase()->GetVersionString()), "");
}

TEST(Native, LlamaCpuBackendsLoad) {
  // The backends are loaded from the build's library directory first; the device count below
  // depends on it.
  ggml_backend_load_all_from_path(ORVEK_LLAMA_LIBDIR);
  llama_backend_init();
  EXPECT_GT(ggml_backend_dev_count(), 0u);
  bool cpu = false;
  for (size_t i = 0; i < ggml_backend_dev_count(); ++i)
    cpu |= ggml_backend_dev_type(ggml_backend_dev_get(i)) == GGML_BACKEND_DEVICE_TYPE_CPU;
  EXPECT_TRUE(cpu);
  llama_backend_free();
}
