// Span-model files that would stall or exhaust the service: settings files
// that are no files are skipped like missing ones.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fixture.h"
#include "gliner/runtime.h"

namespace {

using namespace gliner_test;
using zorvin::gliner::OnnxGliner;

TEST(GlinerHostileFiles, SettingsThatAreNoFilesFallBackToDefaults) {
  ScratchDir tmp;
  make_model_dir(tmp.path() / "m", "model.onnx");
  ASSERT_EQ(::mkfifo((tmp.path() / "m" / "gliner_config.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", tmp.path() / "m" / "config.json");
  auto model = OnnxGliner::load(tmp.path() / "m", "cpu");
  ASSERT_TRUE(model.has_value()) << model.error();
  EXPECT_EQ((*model)->config().max_width, 12u);
  EXPECT_EQ((*model)->config().max_len, 384u);
}

}  // namespace
