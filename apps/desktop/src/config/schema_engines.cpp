// Readers of the recognition, chunking, span-model, language-model, fusion,
// masking and worker routing sections. Tested by tests/config/reading_test.cpp.
#include "schema.h"

namespace orvek::config::detail {
namespace {

// Reads the engine sections of the configuration and writes their views, both from one field table
// per section. A read function hands its table to read_fields, which fills the record through the
// reader named in each entry; body() and view_json hand the same table to view_of. A nested
// section is simply an entry whose reader is another read function, so inner tables and readers
// stand before the outer table that names them. A few readers also change or restrict the value:
// the chunk strategy, the span model name and the worker backends.
const FieldSpec<OcrPerformanceConfig> kOcrPerformanceFields[] = {
    ORVEK_FIELD(OcrPerformanceConfig, workers, false, to_u32),
    ORVEK_FIELD(OcrPerformanceConfig, use_gpu, false, to_bool),
};

// Called through the `performance` entry of kOcrFields and not from outside, which is why it can
// stay in the unnamed namespace.
Read<OcrPerformanceConfig> read_ocr_performance(const Value& v, const std::string& path) {
  return read_fields(v, path, "OcrPerformanceConfig", kOcrPerformanceFields);
}

const FieldSpec<OcrOutputConfig> kOcrOutputFields[] = {
    ORVEK_FIELD(OcrOutputConfig, include_confidence, false, to_bool),
    ORVEK_FIELD(OcrOutputConfig, include_blocks, false, to_bool),
    ORVEK_FIELD(OcrOutputConfig, low_confidence_threshold, false, to_f32),
};

Read<OcrOutputConfig> read_ocr_output(const Value& v, const std::string& path) {
  return read_fields(v, path, "OcrOutputConfig", kOcrOutputFields);
}

// Holds the limits of the one strategy that deserialize_chunk_strategy lets through;
// kChunkingFields reaches it under the key `legacy`.
const FieldSpec<ChunkingLegacyConfig> kChunkingLegacyFields[] = {
    ORVEK_FIELD(ChunkingLegacyConfig, enabled, false, to_bool),
    ORVEK_FIELD(ChunkingLegacyConfig, engine, false, to_text),
    ORVEK_FIELD(ChunkingLegacyConfig, max_sentences, false, to_u32),
    ORVEK_FIELD(ChunkingLegacyConfig, max_tokens, false, to_u32),
};

Read<ChunkingLegacyConfig> read_chunking_legacy(const Value& v, const std::string& path) {
  return read_fields(v, path, "ChunkingLegacyConfig", kChunkingLegacyFields);
}

// The name is coerced while reading, so the record, and any view made from it, holds the result of
// coerce_gliner_model and not the text that was configured. A failure of to_text is passed on
// unchanged.
Read<std::string> read_gliner_model(const Value& v, const std::string& path) {
  auto text = to_text(v, path);
  if (!text) return text;
  return coerce_gliner_model(*text);
}

// A present [zorvin] table: a missing `enabled` is false, a missing capability Python.
ZorvinConfig present_zorvin_defaults() {
  // Starts from the struct's own initial values, so binary_path keeps its initial value while the
  // fields below are overwritten.
  ZorvinConfig z;
  z.enabled = false;
  // A capability added to kZorvinFields must be added to this chain too; otherwise its missing key
  // would take the struct's initial value instead of Python.
  z.chunking = z.fusion = z.masking = z.gliner = z.models = z.ocr = z.slm = SidecarBackend::Python;
  return z;
}

}  // namespace

// A value that to_text refuses still fails; only readable text is replaced. So "semantic" and
// "legacy" both give "legacy", and a record read from a tree holds no other strategy.
Read<std::string> deserialize_chunk_strategy(const Value& v, const std::string& path) {
  auto text = to_text(v, path);
  if (!text) return text;
  if (*text != "legacy") return std::string("legacy");
  return text;
}

const FieldSpec<OcrConfig> kOcrFields[] = {
    ORVEK_FIELD(OcrConfig, engine, false, to_text),
    ORVEK_FIELD(OcrConfig, languages, false, to_text_list),
    ORVEK_FIELD(OcrConfig, language, false, to_optional_text),
    ORVEK_FIELD(OcrConfig, enabled, false, to_bool),
    ORVEK_FIELD(OcrConfig, timeout_seconds, false, to_u64),
    ORVEK_FIELD(OcrConfig, timeout_per_page_seconds, false, to_u64),
    ORVEK_FIELD(OcrConfig, performance, false, read_ocr_performance),
    ORVEK_FIELD(OcrConfig, output, false, read_ocr_output),
};

// Has external linkage, unlike the two nested readers above, because the section table in
// schema_record.cpp names it.
Read<OcrConfig> read_ocr(const Value& v, const std::string& path) {
  return read_fields(v, path, "OcrConfig", kOcrFields);
}

const FieldSpec<ChunkingConfig> kChunkingFields[] = {
    ORVEK_FIELD(ChunkingConfig, strategy, false, deserialize_chunk_strategy),
    ORVEK_FIELD(ChunkingConfig, cache_enabled, false, to_bool),
    ORVEK_FIELD(ChunkingConfig, timeout_seconds, false, to_u64),
    ORVEK_FIELD(ChunkingConfig, legacy, false, read_chunking_legacy),
};

Read<ChunkingConfig> read_chunking(const Value& v, const std::string& path) {
  return read_fields(v, path, "ChunkingConfig", kChunkingFields);
}

// `model` goes through read_gliner_model while `device` is plain to_text; putting to_text on
// `model` would skip the coercion.
const FieldSpec<GlinerConfig> kGlinerFields[] = {
    ORVEK_FIELD(GlinerConfig, enabled, false, to_bool),
    ORVEK_FIELD(GlinerConfig, model, false, read_gliner_model),
    ORVEK_FIELD(GlinerConfig, batch_size, false, to_u32),
    ORVEK_FIELD(GlinerConfig, confidence_threshold, false, to_f32),
    ORVEK_FIELD(GlinerConfig, device, false, to_text),
    ORVEK_FIELD(GlinerConfig, timeout_seconds, false, to_u64),
    ORVEK_FIELD(GlinerConfig, labels, false, to_text_list),
};

Read<GlinerConfig> read_gliner(const Value& v, const std::string& path) {
  return read_fields(v, path, "GlinerConfig", kGlinerFields);
}

// `model` is read here by to_text alone, so the coercion applied to the span model does not touch
// it.
const FieldSpec<SlmConfig> kSlmFields[] = {
    ORVEK_FIELD(SlmConfig, enabled, false, to_bool),
    ORVEK_FIELD(SlmConfig, mode, false, to_text),
    ORVEK_FIELD(SlmConfig, model, false, to_text),
    ORVEK_FIELD(SlmConfig, temperature, false, to_f32),
    ORVEK_FIELD(SlmConfig, max_tokens, false, to_u32),
    ORVEK_FIELD(SlmConfig, batch_size, false, to_u32),
    ORVEK_FIELD(SlmConfig, device, false, to_text),
    ORVEK_FIELD(SlmConfig, timeout_seconds, false, to_u64),
    ORVEK_FIELD(SlmConfig, skip_dense_chunks, false, to_bool),
    ORVEK_FIELD(SlmConfig, target_entities, false, to_text_list),
};

Read<SlmConfig> read_slm(const Value& v, const std::string& path) {
  return read_fields(v, path, "SlmConfig", kSlmFields);
}

// An entry's reader sees one value and its path, so a rule tying the three weights together could
// not be put into this table.
const FieldSpec<FusionConfig> kFusionFields[] = {
    ORVEK_FIELD(FusionConfig, enabled, false, to_bool),
    ORVEK_FIELD(FusionConfig, regex_weight, false, to_f32),
    ORVEK_FIELD(FusionConfig, gliner_weight, false, to_f32),
    ORVEK_FIELD(FusionConfig, slm_weight, false, to_f32),
    ORVEK_FIELD(FusionConfig, overlap_iou_threshold, false, to_f32),
    ORVEK_FIELD(FusionConfig, timeout_seconds, false, to_u64),
};

Read<FusionConfig> read_fusion(const Value& v, const std::string& path) {
  return read_fields(v, path, "FusionConfig", kFusionFields);
}

// `default_strategy` is read as text and not matched against a list here, unlike the backend names
// in kZorvinFields.
const FieldSpec<MaskingConfig> kMaskingFields[] = {
    ORVEK_FIELD(MaskingConfig, enabled, false, to_bool),
    ORVEK_FIELD(MaskingConfig, default_strategy, false, to_text),
    ORVEK_FIELD(MaskingConfig, placeholder, false, to_text),
    ORVEK_FIELD(MaskingConfig, preserve_length, false, to_bool),
    ORVEK_FIELD(MaskingConfig, timeout_seconds, false, to_u64),
};

Read<MaskingConfig> read_masking(const Value& v, const std::string& path) {
  return read_fields(v, path, "MaskingConfig", kMaskingFields);
}

// Takes a backend either as a string or as a table with exactly one key, where the key is the name
// and its value is not looked at. The path is left unnamed because neither message uses it.
Read<SidecarBackend> read_backend(const Value& v, const std::string&) {
  std::string text;
  if (v.kind == Value::Kind::String) {
    text = v.text;
  } else if (v.kind == Value::Kind::Table && v.names.size() == 1) {
    // `ocr = { native = 1 }` reads as Native. An empty table or one with two keys names no single
    // variant and takes the error branch.
    text = v.names.front();
  } else {
    return std::unexpected(ConfigError(
        "value of enum SidecarBackend should be represented by either string or table with exactly one key"));
  }
  // Only the comparison uses the folded form; the message below quotes `text` as it came in.
  const std::string folded = fold_name(text);
  if (folded == "python") return SidecarBackend::Python;
  if (folded == "native") return SidecarBackend::Native;
  return std::unexpected(ConfigError("enum SidecarBackend does not have variant constructor " + text));
}

// Each capability is its own entry with the same reader, so one can be Native while the others
// stay Python.
const FieldSpec<ZorvinConfig> kZorvinFields[] = {
    ORVEK_FIELD(ZorvinConfig, enabled, false, to_bool),       ORVEK_FIELD(ZorvinConfig, binary_path, false, to_text),
    ORVEK_FIELD(ZorvinConfig, chunking, false, read_backend), ORVEK_FIELD(ZorvinConfig, fusion, false, read_backend),
    ORVEK_FIELD(ZorvinConfig, masking, false, read_backend),  ORVEK_FIELD(ZorvinConfig, gliner, false, read_backend),
    ORVEK_FIELD(ZorvinConfig, models, false, read_backend),   ORVEK_FIELD(ZorvinConfig, ocr, false, read_backend),
    ORVEK_FIELD(ZorvinConfig, slm, false, read_backend),
};

Read<ZorvinConfig> read_zorvin(const Value& v, const std::string& path) {
  // The last argument is the record that keys are read into. With only `ocr = "native"` present
  // the result has enabled false, ocr Native and the other six capabilities Python.
  return read_fields(v, path, "ZorvinConfig", kZorvinFields, present_zorvin_defaults());
}

// The nested records have no body() here; these overloads give them a view from the table they are
// read with.
std::string view_json(const OcrPerformanceConfig& value) {
  return view_of<OcrPerformanceConfig>(value, kOcrPerformanceFields);
}
std::string view_json(const OcrOutputConfig& value) { return view_of<OcrOutputConfig>(value, kOcrOutputFields); }
std::string view_json(const ChunkingLegacyConfig& value) {
  return view_of<ChunkingLegacyConfig>(value, kChunkingLegacyFields);
}

}  // namespace orvek::config::detail

namespace orvek::config {

// The views the settings commands answer with: every key of the section in
// its field table's order.
std::string OcrConfig::body() const { return detail::view_of<OcrConfig>(*this, detail::kOcrFields); }
std::string ChunkingConfig::body() const { return detail::view_of<ChunkingConfig>(*this, detail::kChunkingFields); }
// For a record that was read, `model` shows the coerced name.
std::string GlinerConfig::body() const { return detail::view_of<GlinerConfig>(*this, detail::kGlinerFields); }
std::string SlmConfig::body() const { return detail::view_of<SlmConfig>(*this, detail::kSlmFields); }
std::string FusionConfig::body() const { return detail::view_of<FusionConfig>(*this, detail::kFusionFields); }
std::string MaskingConfig::body() const { return detail::view_of<MaskingConfig>(*this, detail::kMaskingFields); }

}  // namespace orvek::config
