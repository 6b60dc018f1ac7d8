// The configuration validator. Tested by tests/config/validator_test.cpp.
#include "validator.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include <orvek/text/text.h>
#include "text_util.h"
#include "utils/runtime_paths.h"

namespace fs = std::filesystem;

namespace orvek::config {
namespace {

using Check = std::expected<void, ConfigError>;

Check fail(std::string message) { return std::unexpected(ConfigError(std::move(message))); }

using detail::one_of;
using detail::outside;

bool has_parent_component(const fs::path& path) {
  return std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

// Component-wise prefix test.
bool starts_with(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// The numeric and word checks, in order; none when all pass.
std::optional<std::string> first_value_failure(const AppConfig& c) {
  struct Rule {
    bool failed;
    const char* message;
  };
  const Rule rules[] = {
      {c.ipc.timeout_seconds == 0, "ipc.timeout_seconds must be >= 1"},
      {c.performance.max_workers == 0, "performance.max_workers must be >= 1"},
      {c.performance.batch_size == 0, "performance.batch_size must be >= 1"},
      {c.logging.max_size_mb == 0, "logging.max_size_mb must be >= 1"},
      {c.documents.max_size_mb == 0, "documents.max_size_mb must be >= 1"},
      {c.documents.max_pages == 0, "documents.max_pages must be >= 1"},
      {c.documents.allowed_extensions.empty(), "documents.allowed_extensions must not be empty"},
      {c.ocr.timeout_seconds == 0, "ocr.timeout_seconds must be >= 1"},
      {c.ocr.performance.workers == 0, "ocr.performance.workers must be >= 1"},
      {c.ocr.resolved_languages().empty(), "ocr.languages must not be empty"},
      {c.chunking.timeout_seconds == 0, "chunking.timeout_seconds must be >= 1"},
      {!c.chunking.legacy.enabled, "chunking.legacy.enabled must be true"},
      {c.chunking.legacy.max_sentences == 0, "chunking.legacy.max_sentences must be >= 1"},
      {c.chunking.legacy.max_tokens == 0, "chunking.legacy.max_tokens must be >= 1"},
      {c.regex.rules_dir.empty(), "regex.rules_dir must not be empty"},
      {c.gliner.batch_size == 0, "gliner.batch_size must be >= 1"},
      {c.gliner.timeout_seconds == 0, "gliner.timeout_seconds must be >= 1"},
      {outside(c.gliner.confidence_threshold, 0.0f, 1.0f), "gliner.confidence_threshold must be between 0 and 1"},
      {!one_of(c.gliner.device, {"auto", "cpu", "cuda", "mps"}), "gliner.device must be auto, cpu, cuda, or mps"},
      {c.gliner.enabled && c.gliner.labels.empty(), "gliner.labels must not be empty when enabled"},
      {c.slm.batch_size == 0, "slm.batch_size must be >= 1"},
      {c.slm.max_tokens == 0, "slm.max_tokens must be >= 1"},
      {c.slm.timeout_seconds == 0, "slm.timeout_seconds must be >= 1"},
      {outside(c.slm.temperature, 0.0f, 2.0f), "slm.temperature must be between 0 and 2"},
      {!one_of(c.slm.device, {"auto", "cpu", "cuda", "mps"}), "slm.device must be auto, cpu, cuda, or mps"},
      {c.slm.enabled && c.slm.target_entities.empty(), "slm.target_entities must not be empty when enabled"},
      {outside(c.fusion.regex_weight, 0.0f, 1.0f), "fusion.regex_weight must be between 0 and 1"},
      {outside(c.fusion.gliner_weight, 0.0f, 1.0f), "fusion.gliner_weight must be between 0 and 1"},
      {outside(c.fusion.slm_weight, 0.0f, 1.0f), "fusion.slm_weight must be between 0 and 1"},
      {!(c.fusion.overlap_iou_threshold > 0.0f && c.fusion.overlap_iou_threshold <= 1.0f),
       "fusion.overlap_iou_threshold must be in (0, 1]"},
      {c.fusion.timeout_seconds == 0, "fusion.timeout_seconds must be >= 1"},
      {!one_of(c.masking.default_strategy, {"hash", "blackbox", "synthetic", "placeholder"}),
       "masking.default_strategy must be blackbox, placeholder, hash, or synthetic"},
      {c.masking.default_strategy == "placeholder" && orvek::text::trim(c.masking.placeholder).empty(),
       "masking.placeholder must not be empty when strategy is placeholder"},
      {c.masking.timeout_seconds == 0, "masking.timeout_seconds must be >= 1"},
      {!one_of(c.appearance.theme, {"system", "light", "dark"}), "appearance.theme must be system, light, or dark"},
      {!one_of(c.privacy.telemetry_consent, {"unset", "declined", "accepted"}),
       "privacy.telemetry_consent must be unset, declined, or accepted"},
  };
  for (const auto& rule : rules) {
    if (rule.failed) return std::string(rule.message);
  }
  return std::nullopt;
}

bool relative_with_parent(const std::string& text) {
  if (text.empty()) return false;
  const fs::path path(text);
  return !path.is_absolute() && has_parent_component(path);
}

}  // namespace

std::expected<void, ConfigError> validate_relative_path(std::string_view key, std::string_view value,
                                                        const fs::path& data_root) {
  if (value.empty()) return fail(fmt::format("{} must not be empty", key));
  const fs::path given{std::string(value)};
  if (!has_parent_component(given)) return {};
  const fs::path candidate = given.is_absolute() ? given : data_root / given;
  std::error_code ec;
  fs::path root = fs::canonical(data_root, ec);
  if (ec) root = data_root;
  ec.clear();
  const fs::path resolved = fs::canonical(candidate, ec);
  if (ec) return fail(fmt::format("{} must not contain '..' path segments: {}", key, value));
  if (starts_with(resolved, root)) return {};
  return fail(fmt::format("{} escapes the application root: {}", key, value));
}

std::expected<void, ConfigError> validate(const AppConfig& config) {
  if (auto failure = first_value_failure(config)) return fail(std::move(*failure));

  const fs::path root = utils::data_root();
  const std::pair<std::string_view, const std::string*> dirs[] = {
      {"logging.directory", &config.logging.directory},   {"models.directory", &config.models.directory},
      {"models.gliner.path", &config.models.gliner.path}, {"models.slm.path", &config.models.slm.path},
      {"regex.rules_dir", &config.regex.rules_dir},
  };
  for (const auto& [key, value] : dirs) {
    if (auto ok = validate_relative_path(key, *value, root); !ok) return ok;
  }
  if (relative_with_parent(config.desktop.python_path)) {
    return fail("desktop.python_path must not contain '..' when relative");
  }
  if (relative_with_parent(config.desktop.ai_engine_dir)) {
    return fail("desktop.ai_engine_dir must not contain '..' when relative");
  }
  return {};
}

}  // namespace orvek::config
