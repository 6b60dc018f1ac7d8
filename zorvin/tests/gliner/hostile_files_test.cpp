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

namespace {

// A settings file whose max_width would make the span arrays (and the
// network's span vectors) gigabytes large fails the call before allocating.
TEST(GlinerHostileFiles, HugeMaxWidthIsRefusedBeforeAllocation) {
  ScratchDir tmp;
  make_model_dir(tmp.path() / "w", "model.onnx", true, R"({"max_width": 1000000})");
  auto model = OnnxGliner::load(tmp.path() / "w", "cpu");
  ASSERT_TRUE(model.has_value()) << model.error();
  auto r = (*model)->batch_predict_entities({"john smith in riyadh"}, {"riyadh"}, 0.4f);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "span_idx shape: 4000000 span pairs in one piece is above the budget of 65536");

  make_model_dir(tmp.path() / "ok", "model.onnx", true, R"({"max_width": 16384})");
  auto ok = OnnxGliner::load(tmp.path() / "ok", "cpu");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_TRUE((*ok)->batch_predict_entities({"john smith in riyadh"}, {"riyadh"}, 0.4f).has_value());
}

}  // namespace
