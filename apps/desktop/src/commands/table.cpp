// The command table: the 53 commands in the handler's order, each with the
// shared objects it receives, its arguments in declared order and its body.
// A body lives in the file of its area (engine, document, export, settings,
// runtime and rule commands); a null body answers not_built_text.
// Tested by tests/commands/table_test.cpp.
#include <array>

#include "commands/commands.h"
#include "document_commands.h"
#include "engine_commands.h"
#include "export_commands.h"
#include "rule_commands.h"
#include "runtime_commands.h"
#include "settings_commands.h"

namespace orvek::commands {
namespace {

using T = ArgType;
constexpr bool opt = true;
constexpr std::uint8_t PNC = kPython | kSidecar | kConfig;

constexpr ArgSpec kNoArgs[] = {{"", T::Json, opt}};  // never looked up: see no_args()
constexpr std::span<const ArgSpec> no_args() { return std::span<const ArgSpec>(kNoArgs, 0); }

constexpr ArgSpec kCleanupTemps[] = {{"documentId", T::Text, opt}};
constexpr ArgSpec kMapping[] = {{"mapping", T::Json}};
constexpr ArgSpec kMaskingDemask[] = {
    {"text", T::Text, opt}, {"mapping", T::Json}, {"format", T::Text, opt}, {"sourcePath", T::Text, opt}};
constexpr ArgSpec kMaskingExport[] = {
    {"format", T::Text},         {"documentId", T::Text, opt},  {"filename", T::Text, opt},
    {"pages", T::Json, opt},     {"text", T::Text, opt},        {"entities", T::Json},
    {"strategy", T::Text, opt},  {"placeholder", T::Text, opt}, {"preserveLength", T::Bool, opt},
    {"sourcePath", T::Text, opt}};
constexpr ArgSpec kSetPrivacy[] = {{"telemetryConsent", T::Text, opt}};
constexpr ArgSpec kSetOcr[] = {{"enabled", T::Bool, opt},       {"languages", T::TextList, opt},
                               {"timeoutSeconds", T::U64, opt}, {"workers", T::U32, opt},
                               {"useGpu", T::Bool, opt},        {"includeConfidence", T::Bool, opt},
                               {"includeBlocks", T::Bool, opt}, {"lowConfidenceThreshold", T::F32, opt}};
constexpr ArgSpec kSetAppearance[] = {{"theme", T::Text, opt}};
constexpr ArgSpec kSetMasking[] = {{"enabled", T::Bool, opt},
                                   {"defaultStrategy", T::Text, opt},
                                   {"placeholder", T::Text, opt},
                                   {"preserveLength", T::Bool, opt}};
constexpr ArgSpec kFusionMerge[] = {{"documentId", T::Text, opt},     {"regexEntities", T::Json, opt},
                                    {"glinerEntities", T::Json, opt}, {"slmNewEntities", T::Json, opt},
                                    {"slmRejectedIds", T::Json, opt}, {"slmValidatedIds", T::Json, opt}};
constexpr ArgSpec kSetFusion[] = {{"enabled", T::Bool, opt},
                                  {"regexWeight", T::F32, opt},
                                  {"glinerWeight", T::F32, opt},
                                  {"slmWeight", T::F32, opt},
                                  {"overlapIouThreshold", T::F32, opt}};
constexpr ArgSpec kSlmDetect[] = {{"documentId", T::Text, opt},
                                  {"chunks", T::Json},
                                  {"regexEntities", T::Json, opt},
                                  {"glinerEntities", T::Json, opt},
                                  {"targetEntities", T::Json, opt}};
constexpr ArgSpec kSetSlm[] = {{"enabled", T::Bool, opt},
                               {"mode", T::Text, opt},
                               {"model", T::Text, opt},
                               {"temperature", T::F32, opt},
                               {"maxTokens", T::U32, opt},
                               {"batchSize", T::U32, opt},
                               {"device", T::Text, opt},
                               {"skipDenseChunks", T::Bool, opt},
                               {"targetEntities", T::TextList, opt}};
constexpr ArgSpec kGlinerDetect[] = {
    {"documentId", T::Text, opt}, {"chunks", T::Json}, {"labels", T::Json, opt}, {"regexEntities", T::Json, opt}};
constexpr ArgSpec kSetGliner[] = {{"enabled", T::Bool, opt},  {"model", T::Text, opt},
                                  {"batchSize", T::U32, opt}, {"confidenceThreshold", T::F32, opt},
                                  {"device", T::Text, opt},   {"labels", T::TextList, opt}};
constexpr ArgSpec kExportRules[] = {{"format", T::Text, opt}};
constexpr ArgSpec kImportRules[] = {{"yaml", T::Text}, {"replace", T::Bool, opt}};
constexpr ArgSpec kSetRuleEnabled[] = {{"ruleId", T::Text}, {"enabled", T::Bool}};
constexpr ArgSpec kScanResiduals[] = {{"text", T::Text}, {"ignoreReplacements", T::TextList, opt}};
constexpr ArgSpec kScanSecrets[] = {{"text", T::Text}};
constexpr ArgSpec kDetectRegex[] = {{"documentId", T::Text}, {"chunks", T::Chunks}};
constexpr ArgSpec kChunkDocument[] = {{"documentId", T::Text}, {"pages", T::Json}, {"strategy", T::Text, opt}};
constexpr ArgSpec kPath[] = {{"path", T::Text}};
constexpr ArgSpec kEnsureModels[] = {{"names", T::TextList, opt}};

const std::array<CommandEntry, 53> kTable = {{
    {"cleanup_temps", kPython | kConfig, kCleanupTemps, cleanup_temps},
    {"unprotect_demask_mapping", kNone, kMapping, unprotect_demask_mapping},
    {"protect_demask_mapping", kNone, kMapping, protect_demask_mapping},
    {"masking_demask", PNC, kMaskingDemask, masking_demask},
    {"masking_export", PNC, kMaskingExport, masking_export},
    {"masking_info", PNC, no_args(), masking_info},
    {"masking_health", PNC, no_args(), masking_health},
    {"set_privacy_config", kConfig, kSetPrivacy, set_privacy_config},
    {"get_privacy_config", kConfig, no_args(), get_privacy_config},
    {"set_ocr_config", kConfig | kDocuments | kPython | kSidecar, kSetOcr, set_ocr_config},
    {"get_ocr_config", kConfig, no_args(), get_ocr_config},
    {"set_appearance_config", kConfig, kSetAppearance, set_appearance_config},
    {"get_appearance_config", kConfig, no_args(), get_appearance_config},
    {"set_masking_config", PNC, kSetMasking, set_masking_config},
    {"get_masking_config", kConfig, no_args(), get_masking_config},
    {"fusion_merge", PNC, kFusionMerge, fusion_merge},
    {"fusion_info", PNC, no_args(), fusion_info},
    {"fusion_health", PNC, no_args(), fusion_health},
    {"set_fusion_config", PNC, kSetFusion, set_fusion_config},
    {"get_fusion_config", kConfig, no_args(), get_fusion_config},
    {"slm_reload_model", PNC, no_args(), slm_reload_model},
    {"slm_detect", PNC, kSlmDetect, slm_detect},
    {"slm_info", PNC, no_args(), slm_info},
    {"slm_health", PNC, no_args(), slm_health},
    {"set_slm_config", PNC, kSetSlm, set_slm_config},
    {"get_slm_config", kConfig, no_args(), get_slm_config},
    {"gliner_reload_model", PNC, no_args(), gliner_reload_model},
    {"gliner_detect", PNC, kGlinerDetect, gliner_detect},
    {"gliner_info", PNC, no_args(), gliner_info},
    {"gliner_health", PNC, no_args(), gliner_health},
    {"set_gliner_config", PNC, kSetGliner, set_gliner_config},
    {"get_gliner_config", kConfig, no_args(), get_gliner_config},
    {"export_regex_rules", kRegex, kExportRules, export_regex_rules},
    {"import_regex_custom_rules", kRegex, kImportRules, import_regex_custom_rules},
    {"reload_regex_rules", kConfig | kRegex, no_args(), reload_regex_rules},
    {"set_regex_rule_enabled", kRegex, kSetRuleEnabled, set_regex_rule_enabled},
    {"get_regex_config", kConfig | kRegex, no_args(), get_regex_config},
    {"scan_residuals", kRegex, kScanResiduals, scan_residuals},
    {"scan_secrets", kRegex, kScanSecrets, scan_secrets},
    {"detect_regex", kRegex, kDetectRegex, detect_regex},
    {"chunk_info", PNC, no_args(), chunk_info},
    {"chunk_health", PNC, no_args(), chunk_health},
    {"chunk_document", PNC, kChunkDocument, chunk_document},
    {"get_chunking_config", kConfig, no_args(), get_chunking_config},
    {"cancel_document_extraction", kDocuments, no_args(), cancel_document_extraction},
    {"get_documents_config", kConfig, no_args(), get_documents_config},
    {"validate_document_path", kDocuments, kPath, validate_document_path},
    {"extract_document", kApp | kDocuments | PNC, kPath, extract_document},
    {"select_multiple_documents", kApp | kConfig, no_args(), select_multiple_documents},
    {"select_document", kApp | kConfig, no_args(), select_document},
    {"ensure_models", kApp | kPython | kConfig, kEnsureModels, ensure_models},
    {"bootstrap_ai_runtime", kApp | PNC, no_args(), bootstrap_ai_runtime},
    {"python_status", PNC, no_args(), python_status},
}};

}  // namespace

std::span<const CommandEntry> command_table() { return kTable; }

}  // namespace orvek::commands
