// The record reader (internal): reads an AppConfig from the merged tree by
// the common reading rules. Tested by tests/config/reading_test.cpp.
#pragma once

#include "config/app_config.h"
#include "convert.h"
#include "tree.h"

namespace orvek::config::detail {

// `root` must be the folded root table of the merged tree.
[[nodiscard]] Read<AppConfig> read_app_config(const Value& root);

// Section readers, each given the section's value and its dotted path.
[[nodiscard]] Read<AppSection> read_app(const Value& v, const std::string& path);
[[nodiscard]] Read<LoggingConfig> read_logging(const Value& v, const std::string& path);
[[nodiscard]] Read<IpcConfig> read_ipc(const Value& v, const std::string& path);
[[nodiscard]] Read<ModelsConfig> read_models(const Value& v, const std::string& path);
[[nodiscard]] Read<ModelEntryConfig> read_model_entry(const Value& v, const std::string& path);
[[nodiscard]] Read<PerformanceConfig> read_performance(const Value& v, const std::string& path);
[[nodiscard]] Read<DesktopConfig> read_desktop(const Value& v, const std::string& path);
[[nodiscard]] Read<DocumentsConfig> read_documents(const Value& v, const std::string& path);
[[nodiscard]] Read<RegexDetectionConfig> read_regex(const Value& v, const std::string& path);
[[nodiscard]] Read<AppearanceConfig> read_appearance(const Value& v, const std::string& path);
[[nodiscard]] Read<PrivacyConfig> read_privacy(const Value& v, const std::string& path);
[[nodiscard]] Read<OcrConfig> read_ocr(const Value& v, const std::string& path);
[[nodiscard]] Read<ChunkingConfig> read_chunking(const Value& v, const std::string& path);
[[nodiscard]] Read<GlinerConfig> read_gliner(const Value& v, const std::string& path);
[[nodiscard]] Read<SlmConfig> read_slm(const Value& v, const std::string& path);
[[nodiscard]] Read<FusionConfig> read_fusion(const Value& v, const std::string& path);
[[nodiscard]] Read<MaskingConfig> read_masking(const Value& v, const std::string& path);
[[nodiscard]] Read<ZorvinConfig> read_zorvin(const Value& v, const std::string& path);
[[nodiscard]] Read<SidecarBackend> read_backend(const Value& v, const std::string& path);
// `chunking.strategy`: any text reads as "legacy".
[[nodiscard]] Read<std::string> deserialize_chunk_strategy(const Value& v, const std::string& path);

}  // namespace orvek::config::detail
