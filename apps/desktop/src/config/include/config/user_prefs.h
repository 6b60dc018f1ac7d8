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
#include <tuple>
#include <type_traits>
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

// Each record's settable keys in the order they are written: the setter
// command's camelCase argument, the user.toml table (dotted) and key, and
// the member that carries the value. The setter commands take their
// arguments from these rows, and the writers below write exactly the given
// members, the section's first table always and a later table only when
// one of its keys is given. A new settable key is one member and one row.
template <class P, class T>
struct PrefField {
  std::string_view arg;
  std::string_view table;
  std::string_view key;
  std::optional<T> P::*member;
};

constexpr auto pref_fields(std::type_identity<OcrPrefs>) {
  using P = OcrPrefs;
  return std::tuple{
      PrefField{"enabled", "ocr", "enabled", &P::enabled},
      PrefField{"languages", "ocr", "languages", &P::languages},
      PrefField{"timeoutSeconds", "ocr", "timeout_seconds", &P::timeout_seconds},
      PrefField{"workers", "ocr.performance", "workers", &P::workers},
      PrefField{"useGpu", "ocr.performance", "use_gpu", &P::use_gpu},
      PrefField{"includeConfidence", "ocr.output", "include_confidence", &P::include_confidence},
      PrefField{"includeBlocks", "ocr.output", "include_blocks", &P::include_blocks},
      PrefField{"lowConfidenceThreshold", "ocr.output", "low_confidence_threshold", &P::low_confidence_threshold}};
}

constexpr auto pref_fields(std::type_identity<SlmPrefs>) {
  using P = SlmPrefs;
  return std::tuple{PrefField{"enabled", "slm", "enabled", &P::enabled},
                    PrefField{"mode", "slm", "mode", &P::mode},
                    PrefField{"model", "slm", "model", &P::model},
                    PrefField{"temperature", "slm", "temperature", &P::temperature},
                    PrefField{"maxTokens", "slm", "max_tokens", &P::max_tokens},
                    PrefField{"batchSize", "slm", "batch_size", &P::batch_size},
                    PrefField{"device", "slm", "device", &P::device},
                    PrefField{"skipDenseChunks", "slm", "skip_dense_chunks", &P::skip_dense_chunks},
                    PrefField{"targetEntities", "slm", "target_entities", &P::target_entities}};
}

constexpr auto pref_fields(std::type_identity<GlinerPrefs>) {
  using P = GlinerPrefs;
  return std::tuple{PrefField{"enabled", "gliner", "enabled", &P::enabled},
                    PrefField{"model", "gliner", "model", &P::model},
                    PrefField{"batchSize", "gliner", "batch_size", &P::batch_size},
                    PrefField{"confidenceThreshold", "gliner", "confidence_threshold", &P::confidence_threshold},
                    PrefField{"device", "gliner", "device", &P::device},
                    PrefField{"labels", "gliner", "labels", &P::labels}};
}

constexpr auto pref_fields(std::type_identity<FusionPrefs>) {
  using P = FusionPrefs;
  return std::tuple{PrefField{"enabled", "fusion", "enabled", &P::enabled},
                    PrefField{"regexWeight", "fusion", "regex_weight", &P::regex_weight},
                    PrefField{"glinerWeight", "fusion", "gliner_weight", &P::gliner_weight},
                    PrefField{"slmWeight", "fusion", "slm_weight", &P::slm_weight},
                    PrefField{"overlapIouThreshold", "fusion", "overlap_iou_threshold", &P::overlap_iou_threshold}};
}

constexpr auto pref_fields(std::type_identity<MaskingPrefs>) {
  using P = MaskingPrefs;
  return std::tuple{PrefField{"enabled", "masking", "enabled", &P::enabled},
                    PrefField{"defaultStrategy", "masking", "default_strategy", &P::default_strategy},
                    PrefField{"placeholder", "masking", "placeholder", &P::placeholder},
                    PrefField{"preserveLength", "masking", "preserve_length", &P::preserve_length}};
}

constexpr auto pref_fields(std::type_identity<PrivacyPrefs>) {
  using P = PrivacyPrefs;
  return std::tuple{PrefField{"telemetryConsent", "privacy", "telemetry_consent", &P::telemetry_consent}};
}

constexpr auto pref_fields(std::type_identity<AppearancePrefs>) {
  using P = AppearancePrefs;
  return std::tuple{PrefField{"theme", "appearance", "theme", &P::theme}};
}

// Each writer checks the given values (the refusal is the first failed
// check's text; the checks are rows of the rule table in checks.cpp), then
// writes them as pref_fields lists them.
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
