// Readers of the application, logging, worker-link, model, performance,
// desktop, document, rule, appearance and privacy sections.
// Tested by tests/config/reading_test.cpp.
#include <array>

#include "schema.h"

namespace orvek::config::detail {
Read<AppSection> read_app(const Value& v, const std::string& path) {
  static const std::array<FieldSpec<AppSection>, 5> fields = {
      ORVEK_FIELD(AppSection, name, true, to_text),         ORVEK_FIELD(AppSection, version, true, to_text),
      ORVEK_FIELD(AppSection, environment, true, to_text),  ORVEK_FIELD(AppSection, language, false, to_text),
      ORVEK_FIELD(AppSection, auto_update, false, to_bool),
  };
  return read_fields(v, path, "AppSection", fields);
}

Read<LoggingConfig> read_logging(const Value& v, const std::string& path) {
  static const std::array<FieldSpec<LoggingConfig>, 3> fields = {
      ORVEK_FIELD(LoggingConfig, level, true, to_text),
      ORVEK_FIELD(LoggingConfig, directory, true, to_text),
      ORVEK_FIELD(LoggingConfig, max_size_mb, false, to_u64),
  };
  return read_fields(v, path, "LoggingConfig", fields);
}

Read<IpcConfig> read_ipc(const Value& v, const std::string& path) {
  static const std::array<FieldSpec<IpcConfig>, 3> fields = {
      ORVEK_FIELD(IpcConfig, timeout_seconds, true, to_u64),
      ORVEK_FIELD(IpcConfig, restart_worker, true, to_bool),
      ORVEK_FIELD(IpcConfig, protocol_version, true, to_text),
  };
  return read_fields(v, path, "IpcConfig", fields);
}

Read<ModelEntryConfig> read_model_entry(const Value& v, const std::string& path) {
  static const std::array<FieldSpec<ModelEntryConfig>, 2> fields = {
      ORVEK_FIELD(ModelEntryConfig, enabled, true, to_bool),
      ORVEK_FIELD(ModelEntryConfig, path, true, to_text),
  };
  return read_fields(v, path, "ModelEntryConfig", fields);
}

Read<ModelsConfig> read_models(const Value& v, const std::string& path) {
  static const std::array<FieldSpec<ModelsConfig>, 3> fields = {
      ORVEK_FIELD(ModelsConfig, directory, true, to_text),
      ORVEK_FIELD(ModelsConfig, gliner, false, read_model_entry),
      ORVEK_FIELD(ModelsConfig, slm, false, read_model_entry),
  };
  return read_fields(v, path, "ModelsConfig", fields);
}

Read<PerformanceConfig> read_performance(const Value& v, const std::string& path) {
  static const std::array<FieldSpec<PerformanceConfig>, 4> fields = {
      ORVEK_FIELD(PerformanceConfig, max_workers, false, to_u32),
      ORVEK_FIELD(PerformanceConfig, batch_size, false, to_u32),
      ORVEK_FIELD(PerformanceConfig, device, false, to_text),
      ORVEK_FIELD(PerformanceConfig, use_gpu, false, to_bool),
  };
  return read_fields(v, path, "PerformanceConfig", fields);
}

Read<DesktopConfig> read_desktop(const Value& v, const std::string& path) {
  static const std::array<FieldSpec<DesktopConfig>, 2> fields = {
      ORVEK_FIELD(DesktopConfig, python_path, false, to_text),
      ORVEK_FIELD(DesktopConfig, ai_engine_dir, false, to_text),
  };
  return read_fields(v, path, "DesktopConfig", fields);
}

Read<DocumentsConfig> read_documents(const Value& v, const std::string& path) {
  static const std::array<FieldSpec<DocumentsConfig>, 3> fields = {
      ORVEK_FIELD(DocumentsConfig, max_size_mb, false, to_u64),
      ORVEK_FIELD(DocumentsConfig, max_pages, false, to_u32),
      ORVEK_FIELD(DocumentsConfig, allowed_extensions, false, to_text_list),
  };
  return read_fields(v, path, "DocumentsConfig", fields);
}

Read<RegexDetectionConfig> read_regex(const Value& v, const std::string& path) {
  static const std::array<FieldSpec<RegexDetectionConfig>, 5> fields = {
      ORVEK_FIELD(RegexDetectionConfig, enabled, false, to_bool),
      ORVEK_FIELD(RegexDetectionConfig, case_sensitive, false, to_bool),
      ORVEK_FIELD(RegexDetectionConfig, allow_overlapping, false, to_bool),
      ORVEK_FIELD(RegexDetectionConfig, custom_rules, false, to_bool),
      ORVEK_FIELD(RegexDetectionConfig, rules_dir, false, to_text),
  };
  return read_fields(v, path, "RegexDetectionConfig", fields);
}

Read<AppearanceConfig> read_appearance(const Value& v, const std::string& path) {
  static const std::array<FieldSpec<AppearanceConfig>, 1> fields = {
      ORVEK_FIELD(AppearanceConfig, theme, false, to_text),
  };
  return read_fields(v, path, "AppearanceConfig", fields);
}

Read<PrivacyConfig> read_privacy(const Value& v, const std::string& path) {
  static const std::array<FieldSpec<PrivacyConfig>, 1> fields = {
      ORVEK_FIELD(PrivacyConfig, telemetry_consent, false, to_text),
  };
  return read_fields(v, path, "PrivacyConfig", fields);
}

}  // namespace orvek::config::detail
