// The settings checks at both places that make them: the same bad value
// given to a user.toml writer and found in a loaded configuration, and what
// each place answers (the writer in the bare key's words, the validator in
// the dotted key's, and each with its own conditions and order).
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/user_prefs.h"
#include "test_support.h"
#include "validator.h"

namespace orvek::config {
namespace {

using namespace user_prefs;
using Texts = std::vector<std::string>;

class SettingsChecksTest : public test::IsolatedTest {
 protected:
  void SetUp() override {
    IsolatedTest::SetUp();
    set_env("ORVEK_USER_CONFIG_DIR", (root() / "user").string());
  }
};

// One bad value (or combination) set in both places.
struct Case {
  std::function<void(AppConfig&)> load;
  std::function<WriteResult()> write;
  std::string writer;     // the writer's refusal, "ok" when it writes
  std::string validator;  // the validator's failure, "ok" when the record passes
};

// The same member set to the same value in the loaded section and in its page's values.
#define SAME(section, member, ...) \
  [](AppConfig& c) { c.section.member = __VA_ARGS__; }, [] { return set_##section##_config({.member = __VA_ARGS__}); }

TEST_F(SettingsChecksTest, EachRuleAtTheWriterAndTheValidator) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      // The same check, each place in its own words.
      {SAME(ocr, timeout_seconds, 0), "timeout_seconds must be >= 1", "ocr.timeout_seconds must be >= 1"},
      {[](AppConfig& c) { c.ocr.performance.workers = 0; }, [] { return set_ocr_config({.workers = 0}); },
       "workers must be >= 1", "ocr.performance.workers must be >= 1"},
      {SAME(gliner, batch_size, 0), "batch_size must be >= 1", "gliner.batch_size must be >= 1"},
      {[=](AppConfig& c) { c.gliner.confidence_threshold = nan; },
       [=] { return set_gliner_config({.confidence_threshold = nan}); }, "confidence_threshold must be between 0 and 1",
       "gliner.confidence_threshold must be between 0 and 1"},
      {SAME(gliner, confidence_threshold, 1.0f), "ok", "ok"},
      {SAME(gliner, device, "CPU"), "device must be auto, cpu, cuda, or mps",
       "gliner.device must be auto, cpu, cuda, or mps"},
      {SAME(slm, batch_size, 0), "batch_size must be >= 1", "slm.batch_size must be >= 1"},
      {SAME(slm, max_tokens, 0), "max_tokens must be >= 1", "slm.max_tokens must be >= 1"},
      {SAME(slm, temperature, 2.0f), "ok", "ok"},
      {SAME(slm, temperature, 2.01f), "temperature must be between 0 and 2", "slm.temperature must be between 0 and 2"},
      {SAME(slm, device, "gpu"), "device must be auto, cpu, cuda, or mps",
       "slm.device must be auto, cpu, cuda, or mps"},
      {SAME(fusion, regex_weight, 1.5f), "regex_weight must be between 0 and 1",
       "fusion.regex_weight must be between 0 and 1"},
      {SAME(fusion, gliner_weight, -0.5f), "gliner_weight must be between 0 and 1",
       "fusion.gliner_weight must be between 0 and 1"},
      {SAME(fusion, slm_weight, 1.01f), "slm_weight must be between 0 and 1",
       "fusion.slm_weight must be between 0 and 1"},
      {SAME(fusion, overlap_iou_threshold, 0.0f), "overlap_iou_threshold must be in (0, 1]",
       "fusion.overlap_iou_threshold must be in (0, 1]"},
      {SAME(fusion, overlap_iou_threshold, 1.0f), "ok", "ok"},
      {SAME(masking, default_strategy, "Hash"), "default_strategy must be blackbox, placeholder, hash, or synthetic",
       "masking.default_strategy must be blackbox, placeholder, hash, or synthetic"},
      {SAME(appearance, theme, "Dark"), "theme must be system, light, or dark",
       "appearance.theme must be system, light, or dark"},
      {SAME(privacy, telemetry_consent, "yes"), "telemetry_consent must be unset, declined, or accepted",
       "privacy.telemetry_consent must be unset, declined, or accepted"},

      // Where the two differ: the writer refuses an empty list always, the
      // validator only while the engine is enabled.
      {SAME(gliner, labels, Texts{}), "labels must not be empty", "gliner.labels must not be empty when enabled"},
      {[](AppConfig& c) {
         c.gliner.enabled = false;
         c.gliner.labels.clear();
       },
       [] { return set_gliner_config({.enabled = false, .labels = Texts{}}); }, "labels must not be empty", "ok"},
      {SAME(slm, target_entities, Texts{}), "target_entities must not be empty", "ok"},
      {[](AppConfig& c) {
         c.slm.enabled = true;
         c.slm.target_entities.clear();
       },
       [] { return set_slm_config({.enabled = true, .target_entities = Texts{}}); },
       "target_entities must not be empty", "slm.target_entities must not be empty when enabled"},
      // The writer checks the language model's mode and the length of its model text; the validator neither.
      {SAME(slm, mode, "Review"), "mode must be completion, review, or both", "ok"},
      {SAME(slm, model, std::string(4097, 'm')), "model must be at most 4096 bytes", "ok"},
      // Only the writer bounds what a TOML integer and the threshold can hold.
      {SAME(ocr, timeout_seconds, std::uint64_t{1} << 63), "timeout_seconds must be <= 9223372036854775807", "ok"},
      {[](AppConfig& c) { c.ocr.output.low_confidence_threshold = 1.5f; },
       [] { return set_ocr_config({.low_confidence_threshold = 1.5f}); },
       "low_confidence_threshold must be between 0 and 1", "ok"},
      // The validator looks at the resolved languages: an empty list falls
      // back on `language` ("ar,en" when absent), which may itself be empty.
      {SAME(ocr, languages, Texts{}), "languages must not be empty", "ok"},
      {[](AppConfig& c) {
         c.ocr.languages.clear();
         c.ocr.language = " , ";
       },
       [] { return set_ocr_config({.languages = Texts{}}); }, "languages must not be empty",
       "ocr.languages must not be empty"},
      // A blank placeholder fails under the strategy "placeholder" only; the
      // writer checks it only when both come in the same call.
      {[](AppConfig& c) { c.masking.placeholder = " \t"; },
       [] { return set_masking_config({.default_strategy = "placeholder", .placeholder = " \t"}); },
       "placeholder must not be empty when strategy is placeholder",
       "masking.placeholder must not be empty when strategy is placeholder"},
      {SAME(masking, placeholder, " \t"), "ok", "masking.placeholder must not be empty when strategy is placeholder"},
      {[](AppConfig& c) {
         c.masking.default_strategy = "hash";
         c.masking.placeholder = "";
       },
       [] { return set_masking_config({.default_strategy = "hash", .placeholder = ""}); }, "ok", "ok"},
      // Each place keeps its own order when two values fail.
      {[](AppConfig& c) {
         c.slm.batch_size = 0;
         c.slm.device = "gpu";
       },
       [] { return set_slm_config({.batch_size = 0, .device = "gpu"}); }, "device must be auto, cpu, cuda, or mps",
       "slm.batch_size must be >= 1"},
      {[](AppConfig& c) {
         c.gliner.batch_size = 0;
         c.gliner.device = "gpu";
       },
       [] { return set_gliner_config({.batch_size = 0, .device = "gpu"}); }, "device must be auto, cpu, cuda, or mps",
       "gliner.batch_size must be >= 1"},
      {[](AppConfig& c) {
         c.ocr.timeout_seconds = 0;
         c.ocr.languages.clear();
         c.ocr.language = ",";
       },
       [] { return set_ocr_config({.languages = Texts{}, .timeout_seconds = 0}); }, "languages must not be empty",
       "ocr.timeout_seconds must be >= 1"},
  };
  for (const auto& c : cases) {
    const auto written = c.write();
    AppConfig config;
    c.load(config);
    const auto validated = validate(config);
    EXPECT_EQ(written ? std::string("ok") : written.error().message(), c.writer);
    EXPECT_EQ(validated ? std::string("ok") : validated.error().message(), c.validator) << c.writer;
  }
}

#undef SAME

}  // namespace
}  // namespace orvek::config
