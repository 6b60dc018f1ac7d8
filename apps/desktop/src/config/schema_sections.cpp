// Readers of the application, logging, worker-link, model, performance,
// desktop, document, rule, appearance and privacy sections.
// Tested by tests/config/reading_test.cpp.
#include "schema.h"

namespace orvek::config::detail {
// Reads the general sections of the configuration, each through a field table that pairs a key
// with the reader for its value. The read functions are thin: they pass the value, its path, the
// record's type name and the table to read_fields, and schema_record.cpp calls them through its
// own table. Four sections, namely documents, rules, appearance and privacy, also have a body()
// that prints the record from the same table, so a key added there is both read and shown. The
// others are only read here.
const FieldSpec<AppSection> kAppFields[] = {
    ORVEK_FIELD(AppSection, name, true, to_text),         ORVEK_FIELD(AppSection, version, true, to_text),
    ORVEK_FIELD(AppSection, environment, true, to_text),  ORVEK_FIELD(AppSection, language, false, to_text),
    ORVEK_FIELD(AppSection, auto_update, false, to_bool),
};

// All failures come back through the Read result; this function adds no check of its own to what
// read_fields does.
Read<AppSection> read_app(const Value& v, const std::string& path) {
  return read_fields(v, path, "AppSection", kAppFields);
}

// `level` is read as text and not matched against a list of level names in this table.
const FieldSpec<LoggingConfig> kLoggingFields[] = {
    ORVEK_FIELD(LoggingConfig, level, true, to_text),
    ORVEK_FIELD(LoggingConfig, directory, true, to_text),
    ORVEK_FIELD(LoggingConfig, max_size_mb, false, to_u64),
};

Read<LoggingConfig> read_logging(const Value& v, const std::string& path) {
  return read_fields(v, path, "LoggingConfig", kLoggingFields);
}

// `protocol_version` is text and not a number, so code that compares versions gets a string.
const FieldSpec<IpcConfig> kIpcFields[] = {
    ORVEK_FIELD(IpcConfig, timeout_seconds, true, to_u64),
    ORVEK_FIELD(IpcConfig, restart_worker, true, to_bool),
    ORVEK_FIELD(IpcConfig, protocol_version, true, to_text),
};

Read<IpcConfig> read_ipc(const Value& v, const std::string& path) {
  return read_fields(v, path, "IpcConfig", kIpcFields);
}

const FieldSpec<ModelEntryConfig> kModelEntryFields[] = {
    ORVEK_FIELD(ModelEntryConfig, enabled, true, to_bool),
    ORVEK_FIELD(ModelEntryConfig, path, true, to_text),
};

// Serves both `models.gliner` and `models.slm`; the path it is given is what tells the two apart.
Read<ModelEntryConfig> read_model_entry(const Value& v, const std::string& path) {
  return read_fields(v, path, "ModelEntryConfig", kModelEntryFields);
}

// The `gliner` and `slm` keys here are model entries with a path and a switch. They are separate
// from the top-level sections of the same names, which have their own records and readers in
// schema_engines.cpp.
const FieldSpec<ModelsConfig> kModelsFields[] = {
    ORVEK_FIELD(ModelsConfig, directory, true, to_text),
    ORVEK_FIELD(ModelsConfig, gliner, false, read_model_entry),
    ORVEK_FIELD(ModelsConfig, slm, false, read_model_entry),
};

Read<ModelsConfig> read_models(const Value& v, const std::string& path) {
  return read_fields(v, path, "ModelsConfig", kModelsFields);
}

// `batch_size` and `device` also exist in the [gliner] and [slm] sections, and `use_gpu` in the
// nested OCR performance table. They are separate fields, and nothing in these tables copies one
// to another.
const FieldSpec<PerformanceConfig> kPerformanceFields[] = {
    ORVEK_FIELD(PerformanceConfig, max_workers, false, to_u32),
    ORVEK_FIELD(PerformanceConfig, batch_size, false, to_u32),
    ORVEK_FIELD(PerformanceConfig, device, false, to_text),
    ORVEK_FIELD(PerformanceConfig, use_gpu, false, to_bool),
};

Read<PerformanceConfig> read_performance(const Value& v, const std::string& path) {
  return read_fields(v, path, "PerformanceConfig", kPerformanceFields);
}

// Both locations are kept as text; turning them into paths is left to the code that uses the
// record.
const FieldSpec<DesktopConfig> kDesktopFields[] = {
    ORVEK_FIELD(DesktopConfig, python_path, false, to_text),
    ORVEK_FIELD(DesktopConfig, ai_engine_dir, false, to_text),
};

Read<DesktopConfig> read_desktop(const Value& v, const std::string& path) {
  return read_fields(v, path, "DesktopConfig", kDesktopFields);
}

// `max_size_mb` is 64 bits wide and `max_pages` 32, so the entry's reader must change along with
// the member's type.
const FieldSpec<DocumentsConfig> kDocumentsFields[] = {
    ORVEK_FIELD(DocumentsConfig, max_size_mb, false, to_u64),
    ORVEK_FIELD(DocumentsConfig, max_pages, false, to_u32),
    ORVEK_FIELD(DocumentsConfig, allowed_extensions, false, to_text_list),
};

Read<DocumentsConfig> read_documents(const Value& v, const std::string& path) {
  return read_fields(v, path, "DocumentsConfig", kDocumentsFields);
}

// `custom_rules` is a switch and `rules_dir` a separate text; each is read on its own, so no entry
// ties one to the other.
const FieldSpec<RegexDetectionConfig> kRegexDetectionFields[] = {
    ORVEK_FIELD(RegexDetectionConfig, enabled, false, to_bool),
    ORVEK_FIELD(RegexDetectionConfig, case_sensitive, false, to_bool),
    ORVEK_FIELD(RegexDetectionConfig, allow_overlapping, false, to_bool),
    ORVEK_FIELD(RegexDetectionConfig, custom_rules, false, to_bool),
    ORVEK_FIELD(RegexDetectionConfig, rules_dir, false, to_text),
};

Read<RegexDetectionConfig> read_regex(const Value& v, const std::string& path) {
  return read_fields(v, path, "RegexDetectionConfig", kRegexDetectionFields);
}

const FieldSpec<AppearanceConfig> kAppearanceFields[] = {
    ORVEK_FIELD(AppearanceConfig, theme, false, to_text),
};

Read<AppearanceConfig> read_appearance(const Value& v, const std::string& path) {
  return read_fields(v, path, "AppearanceConfig", kAppearanceFields);
}

// The consent is read by to_text and not to_bool, so the record can hold more than two states and
// callers must compare text.
const FieldSpec<PrivacyConfig> kPrivacyFields[] = {
    ORVEK_FIELD(PrivacyConfig, telemetry_consent, false, to_text),
};

Read<PrivacyConfig> read_privacy(const Value& v, const std::string& path) {
  return read_fields(v, path, "PrivacyConfig", kPrivacyFields);
}

}  // namespace orvek::config::detail

namespace orvek::config {

// The views the settings commands answer with (see schema_engines.cpp).
std::string DocumentsConfig::body() const { return detail::view_of<DocumentsConfig>(*this, detail::kDocumentsFields); }
std::string RegexDetectionConfig::body() const {
  return detail::view_of<RegexDetectionConfig>(*this, detail::kRegexDetectionFields);
}
// A view of one key, `theme`, as that is the table's only entry.
std::string AppearanceConfig::body() const {
  return detail::view_of<AppearanceConfig>(*this, detail::kAppearanceFields);
}
std::string PrivacyConfig::body() const { return detail::view_of<PrivacyConfig>(*this, detail::kPrivacyFields); }

}  // namespace orvek::config
