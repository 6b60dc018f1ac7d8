// The record reader: every section of AppConfig from the merged root table.
// Tested by tests/config/reading_test.cpp.
#include "schema.h"

namespace orvek::config::detail {

// Builds the whole AppConfig from the root table by giving each section to the reader named in its
// table entry. The section readers live in schema_engines.cpp and schema_sections.cpp and know
// nothing of each other. A new section needs its reader declared in schema.h and an entry here.
Read<AppConfig> read_app_config(const Value& root) {
  // A root of any other kind fails here, before a section is looked at.
  if (root.kind != Value::Kind::Table) return std::unexpected(wrong_form(root, "struct AppConfig"));
  // Static, so the table is built once and shared by later calls; it is never changed.
  static const FieldSpec<AppConfig> fields[] = {
      ORVEK_FIELD(AppConfig, app, true, read_app),
      ORVEK_FIELD(AppConfig, logging, true, read_logging),
      ORVEK_FIELD(AppConfig, ipc, true, read_ipc),
      ORVEK_FIELD(AppConfig, models, true, read_models),
      ORVEK_FIELD(AppConfig, ocr, true, read_ocr),
      ORVEK_FIELD(AppConfig, documents, false, read_documents),
      ORVEK_FIELD(AppConfig, chunking, false, read_chunking),
      ORVEK_FIELD(AppConfig, regex, false, read_regex),
      ORVEK_FIELD(AppConfig, gliner, false, read_gliner),
      ORVEK_FIELD(AppConfig, slm, false, read_slm),
      ORVEK_FIELD(AppConfig, fusion, false, read_fusion),
      ORVEK_FIELD(AppConfig, masking, false, read_masking),
      ORVEK_FIELD(AppConfig, appearance, false, read_appearance),
      ORVEK_FIELD(AppConfig, privacy, false, read_privacy),
      ORVEK_FIELD(AppConfig, zorvin, false, read_zorvin),
      ORVEK_FIELD(AppConfig, performance, true, read_performance),
      ORVEK_FIELD(AppConfig, desktop, true, read_desktop),
  };
  // The root has no name of its own, so its dotted path is empty.
  return read_fields(root, "", "AppConfig", fields);
}

}  // namespace orvek::config::detail
