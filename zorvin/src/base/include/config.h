// zorvin's configuration record and its builder.
//
// `SidecarConfig::from_env()` starts from the built-in defaults, applies the
// few keys zorvin reads from default.toml, <env>.toml and user.toml, then the
// environment variables. It cannot fail: a broken file is skipped whole, a
// value of the wrong type or an unreadable number is ignored.
//
// The record is a plain value; handlers read its fields directly and never
// change it. Tested by tests/config/config_test.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zorvin {

struct ChunkingLegacyConfig {
  bool enabled = true;
  std::uint32_t max_sentences = 10;
  std::uint32_t max_tokens = 500;
};

struct ChunkingConfig {
  ChunkingLegacyConfig legacy;
};

struct FusionConfig {
  bool enabled = true;
  double regex_weight = 1.0;
  double gliner_weight = 0.75;
  double slm_weight = 0.85;
  double overlap_iou_threshold = 0.5;
};

struct MaskingConfig {
  bool enabled = true;
  std::string default_strategy = "placeholder";
  std::string placeholder = "[REDACTED]";
  bool preserve_length = false;
  // The installation's key of the "hash" strategy: an absolute path to a
  // file of exactly 32 bytes (ORVEK_MASKING__HASH_KEY_FILE). Empty: none
  // given, and a key made for this process serves.
  std::string hash_key_file;
};

struct GlinerConfig {
  bool enabled = true;
  std::string model = "Orvek/orvek-gliner-saudi-pii-v2-onnx";
  std::uint64_t batch_size = 4;
  float confidence_threshold = 0.4f;
  std::string device = "cpu";
  std::vector<std::string> labels;  // the 17 default span-model labels
  std::string model_dir;            // empty: nothing configured
};

struct OcrConfig {
  bool enabled = true;
  std::vector<std::string> languages{"ar", "en"};
  std::uint64_t timeout_seconds = 120;
  std::uint64_t timeout_per_page_seconds = 45;
  bool include_confidence = true;
  bool include_blocks = true;
  float low_confidence_threshold = 0.5f;
};

struct SlmConfig {
  bool enabled = false;
  std::string mode = "completion";
  std::string model = "Qwen/Qwen2.5-3B-Instruct";
  float temperature = 0.1f;
  std::uint32_t max_tokens = 512;
  std::uint64_t batch_size = 4;
  std::string device = "auto";
  std::uint64_t timeout_seconds = 300;
  bool skip_dense_chunks = true;
  std::vector<std::string> target_entities;  // the 39 default language-model labels
  std::string model_path;                    // empty: nothing configured
};

// Reads one environment variable; nullopt when unset (or not valid UTF-8).
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment, with values that are not valid UTF-8 counted as unset.
std::optional<std::string> process_env(const char* name);

struct SidecarConfig {
  ChunkingConfig chunking;
  FusionConfig fusion;
  MaskingConfig masking;
  GlinerConfig gliner;
  OcrConfig ocr;
  SlmConfig slm;

  // Defaults only (no files, no environment).
  static SidecarConfig defaults();
  // Defaults, then the configuration files, then the environment.
  static SidecarConfig from_env();
  // As from_env, reading variables through `env` (tests).
  static SidecarConfig from_env(const EnvLookup& env);
};

const std::vector<std::string>& default_gliner_labels();
const std::vector<std::string>& default_slm_target_entities();

}  // namespace zorvin
