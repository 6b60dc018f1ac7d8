// Writers of the user's preference file user.toml, one per settings page.
// Each takes optional values, checks the ones given, and writes exactly
// those keys into their table, leaving the rest of the file (other tables
// and keys, comments, blank lines, order) as it was.
//
//   orvek::config::user_prefs::AppearancePrefs prefs;
//   prefs.theme = "dark";
//   if (auto ok = orvek::config::user_prefs::set_appearance_config(prefs); !ok)
//     show(ok.error().message());          // "theme must be system, light, or dark"
//
// The file is replaced through a temporary file and a rename, under one
// process-wide lock, so concurrent writers never lose each other's change
// and a failed write leaves the old file whole. Writers do not load or
// validate the whole configuration. Tested by tests/config/user_prefs_test.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_error.h"

namespace orvek::config::user_prefs {

using WriteResult = std::expected<void, ConfigError>;

// <user configuration directory>/user.toml; the directory is created.
[[nodiscard]] std::expected<std::filesystem::path, ConfigError> user_toml_path();

struct OcrPrefs {
  std::optional<bool> enabled = {};
  std::optional<std::vector<std::string>> languages = {};
  std::optional<std::uint64_t> timeout_seconds = {};
  std::optional<std::uint32_t> workers = {};           // [ocr.performance]
  std::optional<bool> use_gpu = {};                    // [ocr.performance]
  std::optional<bool> include_confidence = {};         // [ocr.output]
  std::optional<bool> include_blocks = {};             // [ocr.output]
  std::optional<float> low_confidence_threshold = {};  // [ocr.output]
};

struct SlmPrefs {
  std::optional<bool> enabled = {};
  std::optional<std::string> mode = {};
  std::optional<std::string> model = {};  // at most 4096 bytes
  std::optional<float> temperature = {};
  std::optional<std::uint32_t> max_tokens = {};
  std::optional<std::uint32_t> batch_size = {};
  std::optional<std::string> device = {};
  std::optional<bool> skip_dense_chunks = {};
  std::optional<std::vector<std::string>> target_entities = {};
};

struct GlinerPrefs {
  std::optional<bool> enabled = {};
  std::optional<std::string> model = {};  // written after coerce_gliner_model
  std::optional<std::uint32_t> batch_size = {};
  std::optional<float> confidence_threshold = {};
  std::optional<std::string> device = {};
  std::optional<std::vector<std::string>> labels = {};
};

struct FusionPrefs {
  std::optional<bool> enabled = {};
  std::optional<float> regex_weight = {};
  std::optional<float> gliner_weight = {};
  std::optional<float> slm_weight = {};
  std::optional<float> overlap_iou_threshold = {};
};

struct MaskingPrefs {
  std::optional<bool> enabled = {};
  std::optional<std::string> default_strategy = {};
  std::optional<std::string> placeholder = {};
  std::optional<bool> preserve_length = {};
};

struct PrivacyPrefs {
  std::optional<std::string> telemetry_consent = {};
};

struct AppearancePrefs {
  std::optional<std::string> theme = {};
};

[[nodiscard]] WriteResult set_ocr_config(const OcrPrefs& prefs);
[[nodiscard]] WriteResult set_slm_config(const SlmPrefs& prefs);
[[nodiscard]] WriteResult set_gliner_config(const GlinerPrefs& prefs);
[[nodiscard]] WriteResult set_fusion_config(const FusionPrefs& prefs);
[[nodiscard]] WriteResult set_masking_config(const MaskingPrefs& prefs);
[[nodiscard]] WriteResult set_privacy_config(const PrivacyPrefs& prefs);
[[nodiscard]] WriteResult set_appearance_config(const AppearancePrefs& prefs);

// The bytes of user.toml now, or none when there is no such file.
[[nodiscard]] std::expected<std::optional<std::string>, ConfigError> read_user_toml();

// Undoes a write whose configuration then failed to load: puts `previous`
// back (none: removes the file) when user.toml still holds exactly
// `written`, and gives true; gives false, changing nothing, when the file
// has changed since. The replacement is atomic like a writer's.
[[nodiscard]] std::expected<bool, ConfigError> restore_user_toml(std::string_view written,
                                                                 const std::optional<std::string>& previous);

// Writes the trimmed, absolute engine directory as [desktop] ai_engine_dir.
[[nodiscard]] WriteResult set_ai_engine_dir(std::string_view path);

}  // namespace orvek::config::user_prefs
