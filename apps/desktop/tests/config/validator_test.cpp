// The validator: order and texts of every check, and the directory check.
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "test_support.h"
#include "utils/runtime_paths.h"
#include "validator.h"

namespace orvek::config {
namespace {

namespace fs = std::filesystem;

using ValidatorTest = test::IsolatedTest;

// Folds the result of validate into one string, so that a passing record can stand in the tables
// as "ok" beside the error messages.
std::string failure(const AppConfig& c) {
  auto result = validate(c);
  return result ? std::string("ok") : result.error().message();
}

TEST_F(ValidatorTest, BuiltInRecordPasses) { EXPECT_EQ(failure(AppConfig{}), "ok"); }

// Each row applies its change to a default record and names the one message validate must give.
// Rows that expect "ok" mark the edge of a rule, such as a temperature of exactly 2.0 next to the
// refused 2.01. A row with two faults fixes the order of the checks, because only the first fault
// is reported.
TEST_F(ValidatorTest, EveryCheckHasItsMessage) {
  // NaN compares false with every bound, so a check written as "below 0 or above 1" would let it
  // pass. The rows that use it hold the range checks to refusing it.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::function<void(AppConfig&)> change;
    std::string message;
  } cases[] = {
      {[](AppConfig& c) {
         // Both values are wrong, and the ipc message must win: that check runs before the one on
         // gliner.device.
         c.ipc.timeout_seconds = 0;
         c.gliner.device = "gpu";
       },
       "ipc.timeout_seconds must be >= 1"},
      {[](AppConfig& c) { c.performance.max_workers = 0; }, "performance.max_workers must be >= 1"},
      {[](AppConfig& c) { c.performance.batch_size = 0; }, "performance.batch_size must be >= 1"},
      {[](AppConfig& c) { c.logging.max_size_mb = 0; }, "logging.max_size_mb must be >= 1"},
      {[](AppConfig& c) { c.documents.max_size_mb = 0; }, "documents.max_size_mb must be >= 1"},
      {[](AppConfig& c) { c.documents.max_pages = 0; }, "documents.max_pages must be >= 1"},
      {[](AppConfig& c) { c.documents.allowed_extensions.clear(); }, "documents.allowed_extensions must not be empty"},
      {[](AppConfig& c) { c.ocr.timeout_seconds = 0; }, "ocr.timeout_seconds must be >= 1"},
      {[](AppConfig& c) { c.ocr.performance.workers = 0; }, "ocr.performance.workers must be >= 1"},
      {[](AppConfig& c) {
         // Clearing the list alone passes, as the next row shows, so the single language text must
         // count as a source too. Here that text is a lone comma, which names no language, and the
         // check fails.
         c.ocr.languages.clear();
         c.ocr.language = ",";
       },
       "ocr.languages must not be empty"},
      {[](AppConfig& c) { c.ocr.languages.clear(); }, "ok"},
      {[](AppConfig& c) { c.ocr.timeout_per_page_seconds = 0; }, "ok"},
      {[](AppConfig& c) { c.chunking.timeout_seconds = 0; }, "chunking.timeout_seconds must be >= 1"},
      {[](AppConfig& c) { c.chunking.legacy.enabled = false; }, "chunking.legacy.enabled must be true"},
      {[](AppConfig& c) { c.chunking.legacy.max_sentences = 0; }, "chunking.legacy.max_sentences must be >= 1"},
      {[](AppConfig& c) { c.chunking.legacy.max_tokens = 0; }, "chunking.legacy.max_tokens must be >= 1"},
      {[](AppConfig& c) { c.regex.rules_dir.clear(); }, "regex.rules_dir must not be empty"},
      {[](AppConfig& c) { c.gliner.batch_size = 0; }, "gliner.batch_size must be >= 1"},
      {[](AppConfig& c) { c.gliner.timeout_seconds = 0; }, "gliner.timeout_seconds must be >= 1"},
      {[](AppConfig& c) { c.gliner.confidence_threshold = 1.0f; }, "ok"},
      {[=](AppConfig& c) { c.gliner.confidence_threshold = nan; },
       "gliner.confidence_threshold must be between 0 and 1"},
      {[](AppConfig& c) { c.gliner.confidence_threshold = -0.01f; },
       "gliner.confidence_threshold must be between 0 and 1"},
      {[](AppConfig& c) { c.gliner.device = "CPU"; }, "gliner.device must be auto, cpu, cuda, or mps"},
      {[](AppConfig& c) { c.gliner.device = " cpu"; }, "gliner.device must be auto, cpu, cuda, or mps"},
      {[](AppConfig& c) { c.gliner.labels.clear(); }, "gliner.labels must not be empty when enabled"},
      {[](AppConfig& c) {
         // The same empty list fails in the row above; switching gliner off lifts the rule.
         c.gliner.labels.clear();
         c.gliner.enabled = false;
       },
       "ok"},
      {[](AppConfig& c) { c.slm.batch_size = 0; }, "slm.batch_size must be >= 1"},
      {[](AppConfig& c) { c.slm.max_tokens = 0; }, "slm.max_tokens must be >= 1"},
      {[](AppConfig& c) { c.slm.timeout_seconds = 0; }, "slm.timeout_seconds must be >= 1"},
      {[](AppConfig& c) { c.slm.temperature = 2.0f; }, "ok"},
      {[](AppConfig& c) { c.slm.temperature = 2.01f; }, "slm.temperature must be between 0 and 2"},
      {[](AppConfig& c) { c.slm.device = "gpu"; }, "slm.device must be auto, cpu, cuda, or mps"},
      {[](AppConfig& c) { c.slm.target_entities.clear(); }, "ok"},
      {[](AppConfig& c) {
         // An empty list passes in the row above because slm is off by default; it must be
         // switched on here for the rule to apply.
         c.slm.target_entities.clear();
         c.slm.enabled = true;
       },
       "slm.target_entities must not be empty when enabled"},
      {[](AppConfig& c) {
         // 1.5 is above the range and -1 below it. The message names regex_weight, so that weight
         // is checked ahead of slm_weight.
         c.fusion.regex_weight = 1.5f;
         c.fusion.slm_weight = -1;
       },
       "fusion.regex_weight must be between 0 and 1"},
      {[=](AppConfig& c) { c.fusion.gliner_weight = nan; }, "fusion.gliner_weight must be between 0 and 1"},
      {[](AppConfig& c) { c.fusion.slm_weight = -1; }, "fusion.slm_weight must be between 0 and 1"},
      {[](AppConfig& c) { c.fusion.overlap_iou_threshold = 0; }, "fusion.overlap_iou_threshold must be in (0, 1]"},
      {[](AppConfig& c) { c.fusion.overlap_iou_threshold = 1; }, "ok"},
      {[](AppConfig& c) { c.fusion.timeout_seconds = 0; }, "fusion.timeout_seconds must be >= 1"},
      {[](AppConfig& c) { c.masking.default_strategy = "Hash"; },
       "masking.default_strategy must be blackbox, placeholder, hash, or synthetic"},
      {[](AppConfig& c) { c.masking.placeholder = " \t\xE2\x80\x83"; },
       "masking.placeholder must not be empty when strategy is placeholder"},
      {[](AppConfig& c) {
         // An empty placeholder matters only while the strategy is placeholder, the default that
         // the row above relies on.
         c.masking.placeholder = "";
         c.masking.default_strategy = "hash";
       },
       "ok"},
      {[](AppConfig& c) { c.masking.timeout_seconds = 0; }, "masking.timeout_seconds must be >= 1"},
      {[](AppConfig& c) { c.appearance.theme = "Dark"; }, "appearance.theme must be system, light, or dark"},
      {[](AppConfig& c) { c.appearance.theme = "dark"; }, "ok"},
      {[](AppConfig& c) { c.privacy.telemetry_consent = "yes"; },
       "privacy.telemetry_consent must be unset, declined, or accepted"},
      {[](AppConfig& c) { c.logging.directory = ""; }, "logging.directory must not be empty"},
      {[](AppConfig& c) { c.models.slm.path = ""; }, "models.slm.path must not be empty"},
      {[](AppConfig& c) { c.desktop.python_path = "../py"; },
       "desktop.python_path must not contain '..' when relative"},
      {[](AppConfig& c) { c.desktop.python_path = "/usr/../bin/python3"; }, "ok"},
      {[](AppConfig& c) { c.desktop.ai_engine_dir = "a/../../b"; },
       "desktop.ai_engine_dir must not contain '..' when relative"},
      {[](AppConfig& c) { c.desktop.ai_engine_dir = "engine..d"; }, "ok"},
  };
  for (const auto& c : cases) {
    // A fresh record for each row keeps one row's fault from hiding the next.
    AppConfig config;
    c.change(config);
    EXPECT_EQ(failure(config), c.message);
  }
}

// A value with ".." is resolved against the root, and where it leads decides the result:
// "sub/../models" stays inside, while "../sibling" exists outside and escapes. When the outside
// target is missing, as with "../ghost", the other message comes. An absolute path such as "/etc"
// passes, unless it has ".." in it and leads outside, like data/../sibling.
TEST_F(ValidatorTest, DirectoryCheckStaysInsideTheDataRoot) {
  const fs::path data = root() / "data";
  // Which folders exist matters: "../sibling" and "../ghost" differ only in that, and get
  // different messages.
  fs::create_directories(data / "sub");
  fs::create_directories(data / "models");
  fs::create_directories(root() / "sibling");
  struct Case {
    std::string value;
    std::string message;
  } cases[] = {
      {"", "k must not be empty"},
      {"../nowhere/../x", "k must not contain '..' path segments: ../nowhere/../x"},
      {"../sibling", "k escapes the application root: ../sibling"},
      {"../ghost", "k must not contain '..' path segments: ../ghost"},
      {"sub/../models", "ok"},
      {"/etc", "ok"},
      {(root() / "sibling/../data/sub").string(), "ok"},
      {(root() / "data/../sibling").string(),
       "k escapes the application root: " + (root() / "data/../sibling").string()},
      {"does/not/exist", "ok"},
  };
  for (const auto& c : cases) {
    auto result = validate_relative_path("k", c.value, data);
    EXPECT_EQ(result ? std::string("ok") : result.error().message(), c.message) << c.value;
  }

  // Through validate, against the stored data root.
  utils::init_runtime_paths(std::nullopt, root() / "u", data);
  AppConfig config;
  config.logging.directory = "../sibling";
  EXPECT_EQ(failure(config), "logging.directory escapes the application root: ../sibling");
  // The escape above must go first, or its message would hide the verdict on the models folder.
  config.logging.directory = "logs";
  config.models.directory = "sub/../models";
  EXPECT_EQ(failure(config), "ok");
  config.regex.rules_dir = "../ghost";
  EXPECT_EQ(failure(config), "regex.rules_dir must not contain '..' path segments: ../ghost");
}

}  // namespace
}  // namespace orvek::config
