// The whole configuration of ORVEK: seventeen sections in declared order.
//
// A default-constructed record is the built-in configuration (what the
// application runs with when loading fails); each default-constructed section
// is also the value an absent optional section takes. Records are plain values:
// copying copies deeply, nothing is changed after reading.
//
//   orvek::config::AppConfig cfg;                       // built-in record
//   auto loaded = orvek::config::loader::load();        // see loader.h
//   if (loaded) cfg = *loaded;
//   if (cfg.regex.enabled) { ... cfg.regex.rules_dir ... }
//
// Tested by tests/config/schema_test.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::config {

// Default providers; each returns a new value.
[[nodiscard]] std::string default_language();                         // "ar"
[[nodiscard]] std::vector<std::string> default_allowed_extensions();  // pdf .. bmp (9)
[[nodiscard]] std::string default_regex_rules_dir();                  // "./config/regex"
[[nodiscard]] std::string default_appearance_theme();                 // "system"
[[nodiscard]] std::string default_telemetry_consent();                // "unset"
[[nodiscard]] std::string default_ocr_engine();                       // "rapidocr"
[[nodiscard]] std::vector<std::string> default_ocr_languages();       // "ar", "en"
[[nodiscard]] std::vector<std::string> default_ar_labels();           // the 48 Arabic labels
[[nodiscard]] std::string default_slm_mode();                         // "completion"
[[nodiscard]] std::string default_slm_model();                        // "Qwen/Qwen2.5-3B-Instruct"
[[nodiscard]] std::string default_gliner_device();                    // "auto"

// The default span-model id, and the normaliser applied to `gliner.model`:
// trims Unicode white space; empty or a legacy id gives the default id.
inline constexpr std::string_view kDefaultGlinerModel = "Orvek/orvek-gliner-saudi-pii-v2-onnx";
[[nodiscard]] std::string coerce_gliner_model(std::string_view text);

// [app]
struct AppSection {
  std::string name = "Orvek PII Masker";
  std::string version = "0.1.0";
  std::string environment = "development";
  std::string language = default_language();
  bool auto_update = false;
};

// [logging]
struct LoggingConfig {
  std::string level = "info";
  std::string directory = "./data/logs";
  std::uint64_t max_size_mb = 100;
};

// [ipc]
struct IpcConfig {
  std::uint64_t timeout_seconds = 30;
  bool restart_worker = true;
  std::string protocol_version = "1.0";
};

// [models.gliner], [models.slm]
struct ModelEntryConfig {
  bool enabled = true;
  std::string path;
};

// [models]
struct ModelsConfig {
  std::string directory = "./data/models";
  ModelEntryConfig gliner{true, "./data/models/gliner"};
  ModelEntryConfig slm{false, "./data/models/slm"};
};

// [ocr.performance]
struct OcrPerformanceConfig {
  std::uint32_t workers = 1;
  bool use_gpu = false;
};

// [ocr.output]
struct OcrOutputConfig {
  bool include_confidence = true;
  bool include_blocks = true;
  float low_confidence_threshold = 0.5f;
};

// [ocr]
struct OcrConfig {
  std::string engine = default_ocr_engine();
  std::vector<std::string> languages = default_ocr_languages();
  std::optional<std::string> language;
  bool enabled = true;
  std::uint64_t timeout_seconds = 600;
  std::uint64_t timeout_per_page_seconds = 45;
  OcrPerformanceConfig performance;
  OcrOutputConfig output;

  // The languages in force: `languages` when not empty, else `language`
  // (or "ar,en") split at commas, trimmed, empty pieces dropped.
  [[nodiscard]] std::vector<std::string> resolved_languages() const;
  // Compact JSON view of the section.
  [[nodiscard]] std::string body() const;
};

// [documents]
struct DocumentsConfig {
  std::uint64_t max_size_mb = 500;
  std::uint32_t max_pages = 500;
  std::vector<std::string> allowed_extensions = default_allowed_extensions();

  [[nodiscard]] std::string body() const;
};

// [chunking.legacy]
struct ChunkingLegacyConfig {
  bool enabled = true;
  std::string engine = "blingfire";
  std::uint32_t max_sentences = 10;
  std::uint32_t max_tokens = 500;
};

// [chunking]
struct ChunkingConfig {
  std::string strategy = "legacy";
  bool cache_enabled = true;
  std::uint64_t timeout_seconds = 120;
  ChunkingLegacyConfig legacy;

  [[nodiscard]] std::string body() const;
};

// [regex]: switches and rule directory of rule-based detection. The rule
// engine takes a copy once at start-up. `rules_dir` holds the built-in rule
// file; a relative path is taken under utils::application_root().
struct RegexDetectionConfig {
  bool enabled = true;
  bool case_sensitive = false;
  bool allow_overlapping = false;
  bool custom_rules = true;
  std::string rules_dir = default_regex_rules_dir();

  [[nodiscard]] std::string body() const;
};

// [gliner]
struct GlinerConfig {
  bool enabled = true;
  std::string model{kDefaultGlinerModel};
  std::uint32_t batch_size = 4;
  float confidence_threshold = 0.4f;
  std::string device = default_gliner_device();
  std::uint64_t timeout_seconds = 300;
  std::vector<std::string> labels = default_ar_labels();

  [[nodiscard]] std::string body() const;
};

// [slm]
struct SlmConfig {
  bool enabled = false;
  std::string mode = default_slm_mode();
  std::string model = default_slm_model();
  float temperature = 0.1f;
  std::uint32_t max_tokens = 512;
  std::uint32_t batch_size = 4;
  std::string device = default_gliner_device();
  std::uint64_t timeout_seconds = 300;
  bool skip_dense_chunks = true;
  std::vector<std::string> target_entities = default_ar_labels();

  [[nodiscard]] std::string body() const;
};

// [fusion]
struct FusionConfig {
  bool enabled = true;
  float regex_weight = 1.0f;
  float gliner_weight = 0.75f;
  float slm_weight = 0.85f;
  float overlap_iou_threshold = 0.5f;
  std::uint64_t timeout_seconds = 60;

  [[nodiscard]] std::string body() const;
};

// [masking]
struct MaskingConfig {
  bool enabled = true;
  std::string default_strategy = "placeholder";
  std::string placeholder = "[REDACTED]";
  bool preserve_length = true;
  std::uint64_t timeout_seconds = 120;

  [[nodiscard]] std::string body() const;
};

// [appearance]
struct AppearanceConfig {
  std::string theme = default_appearance_theme();

  [[nodiscard]] std::string body() const;
};

// [privacy]
struct PrivacyConfig {
  std::string telemetry_consent = default_telemetry_consent();

  [[nodiscard]] std::string body() const;
};

// Which worker serves a capability.
enum class SidecarBackend : std::uint8_t { Python, Native };

[[nodiscard]] std::string_view to_string(SidecarBackend backend);  // "python" / "native"

// [zorvin]. A default-constructed record is the value of an absent table
// (zorvin on, every capability native); inside a present table a missing
// `enabled` is false and a missing capability is Python.
struct ZorvinConfig {
  bool enabled = true;
  std::string binary_path;
  SidecarBackend chunking = SidecarBackend::Native;
  SidecarBackend fusion = SidecarBackend::Native;
  SidecarBackend masking = SidecarBackend::Native;
  SidecarBackend gliner = SidecarBackend::Native;
  SidecarBackend models = SidecarBackend::Native;
  SidecarBackend ocr = SidecarBackend::Native;
  SidecarBackend slm = SidecarBackend::Native;

  // The worker that serves an action (exact, case-sensitive name); unknown
  // names and every name while disabled go to Python. Never fails.
  [[nodiscard]] SidecarBackend backend_for_action(std::string_view action) const noexcept;
  // Profile B: enabled with all seven capabilities native, so nothing needs
  // the Python engine.
  [[nodiscard]] bool profile_b() const noexcept;
};

// [performance]
struct PerformanceConfig {
  std::uint32_t max_workers = 4;
  std::uint32_t batch_size = 16;
  std::string device = "cpu";
  bool use_gpu = false;
};

// [desktop]
struct DesktopConfig {
  std::string python_path;    // empty: not set
  std::string ai_engine_dir;  // empty: not set
};

struct AppConfig {
  AppSection app;
  LoggingConfig logging;
  IpcConfig ipc;
  ModelsConfig models;
  OcrConfig ocr;
  DocumentsConfig documents;
  ChunkingConfig chunking;
  RegexDetectionConfig regex;
  GlinerConfig gliner;
  SlmConfig slm;
  FusionConfig fusion;
  MaskingConfig masking;
  AppearanceConfig appearance;
  PrivacyConfig privacy;
  ZorvinConfig zorvin;
  PerformanceConfig performance;
  DesktopConfig desktop;
};

}  // namespace orvek::config
