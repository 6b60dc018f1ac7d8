// The span model's files and the loaded model: finding its directory,
// reading its settings, building the ONNX Runtime session and tokenizer, and
// the one prediction call over a batch of texts.
//
//   auto dir = resolve_model_dir(config.gliner.model_dir, process_env);
//   auto model = OnnxGliner::load(*dir, "cpu");      // or a message
//   auto spans = (*model)->batch_predict_entities(texts, labels, 0.4f);
//
// A loaded OnnxGliner never changes apart from the stage times that each
// prediction records, so one model predicts on one thread at a time (the
// request thread); ONNX Runtime uses its own threads inside a run.
// Tested by tests/gliner/runtime_test.cpp and prediction_test.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "gliner/decoding.h"
#include "gliner/tokenizer.h"
#include "onnx/ort.h"

namespace zorvin::gliner {

std::string default_ent();      // "<<ENT>>"
std::string default_sep();      // "<<SEP>>"
std::string default_pooling();  // "first"

// The settings file as read; every key optional.
struct RawGlinerConfig {
  std::uint64_t max_width = 12;
  std::uint64_t max_len = 384;
  std::string ent_token = default_ent();
  std::string sep_token = default_sep();
  std::string subtoken_pooling = default_pooling();
};

// Parses gliner_config.json / config.json: one object (other keys ignored)
// or an array of up to five values in field order. nullopt when it does not
// parse (bad JSON, a known key twice, a count that is not a non-negative
// integer, a text field that is not a string, anything after the value).
[[nodiscard]] std::optional<RawGlinerConfig> parse_raw_config(std::string_view text);

// The resolved settings used by prediction.
struct OnnxGlinerConfig {
  std::uint64_t max_len = 384;   // never below 8
  std::uint64_t max_width = 12;  // never below 1
  std::string ent_token = default_ent();
  std::string sep_token = default_sep();
  std::string subtoken_pooling = default_pooling();

  static OnnxGlinerConfig from_raw(const RawGlinerConfig& raw);
};

// The directory that holds "model.onnx" for `candidate`: the candidate itself,
// the parent of a *.onnx file, or its first subdirectory (one level deep, in
// listing order) holding "model.onnx". Never fails; errors find nothing.
[[nodiscard]] std::optional<std::filesystem::path> onnx_dir(const std::filesystem::path& candidate);

// Environment variable that, in a source checkout, names zorvin's source
// folder; its "../../../data/models/gliner" is the last candidate.
inline constexpr const char* kSourceDirVariable = "ZORVIN_SOURCE_DIR";

// Tries the configured directory (when not blank), ORVEK_GLINER_MODEL_DIR,
// ORVEK_MODELS__DIRECTORY (else MODEL_PATH) joined with "gliner", the
// development checkout's data/models/gliner from ".", "../.." and "../../..",
// and the source folder's; the first that onnx_dir accepts wins.
[[nodiscard]] std::optional<std::filesystem::path> resolve_model_dir(const std::string& configured,
                                                                     const EnvLookup& env);

// "[PAD]", else "<pad>", else 0.
[[nodiscard]] std::uint32_t pad_id(const Tokenizer& tokenizer);

// The network holds a vector of its hidden size for every span pair, so the
// pairs of one piece are its memory: the default settings (384 words, width
// 12) make 4,608; a settings file with a huge max_width would make gigabytes.
inline constexpr std::uint64_t kMaxSpanPairsPerPiece = 1u << 16;

class OnnxGliner {
 public:
  // Builds the model from a directory (or a network file's path). On failure
  // one readable message; "model.onnx not found under {dir}" and
  // "tokenizer.json not found under {dir}" for missing files.
  [[nodiscard]] static std::expected<std::unique_ptr<OnnxGliner>, std::string> load(const std::filesystem::path& path,
                                                                                    std::string_view device);

  // One list of spans per text, each ordered by start byte offset; or the
  // failure message. One model run for the whole call. A piece whose span
  // pairs (words x max_width) exceed kMaxSpanPairsPerPiece fails before any
  // array is made.
  [[nodiscard]] std::expected<std::vector<std::vector<PredictedSpan>>, std::string> batch_predict_entities(
      const std::vector<std::string>& texts, const std::vector<std::string>& labels, float threshold) const;

  const OnnxGlinerConfig& config() const { return config_; }
  const std::string& device() const { return device_; }
  const std::vector<std::string>& input_names() const { return input_names_; }
  std::uint32_t pad() const { return pad_id_; }
  bool span_mask_is_bool() const { return span_mask_is_bool_; }
  const Tokenizer& tokenizer() const { return tokenizer_; }

  // Time spent in the three stages of the last batch_predict_entities, for
  // the benchmark (milliseconds).
  struct StageTimes {
    double tokenize_ms = 0, run_ms = 0, decode_ms = 0;
  };
  const StageTimes& last_stage_times() const { return stage_times_; }

  OnnxGliner(onnx::SessionPtr session, Tokenizer tokenizer, OnnxGlinerConfig config, std::string device,
             std::vector<std::string> input_names, std::uint32_t pad, bool span_mask_is_bool);

 private:
  onnx::SessionPtr session_;
  Tokenizer tokenizer_;
  OnnxGlinerConfig config_;
  std::string device_;
  std::vector<std::string> input_names_;
  std::uint32_t pad_id_;
  bool span_mask_is_bool_;
  mutable StageTimes stage_times_;
};

}  // namespace zorvin::gliner
