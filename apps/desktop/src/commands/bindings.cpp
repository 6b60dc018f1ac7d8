// The TypeScript bindings of the command table.
// Tested by tests/commands/bindings_test.cpp.
#include "commands/bindings.h"

#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/commands.h"
#include "config/app_config.h"

namespace orvek::commands {
namespace {

using Ordered = nlohmann::ordered_json;

// The records that answers carry besides the settings sections, as the
// writers in documents/, regex/, models/ and the rule commands build them:
// each with exactly the keys its writer writes (the bindings test checks
// them against the writers' JSON). From DetectedEntity on, the engines'
// answers with the fields the page reads, optional where not every engine
// writes them (checked against zorvin's answers, which hold more).
constexpr std::string_view kRecords[][2] = {
    {"ReplyEnvelope<T = unknown>",
     "{ id: string; version: string; success: boolean; timestamp: string; data: T | null; "
     "error: { code: string; message: string } | null }"},
    {"DocumentErrorPayload", "{ error: string; message: string }"},
    {"TextBlock", "{ text: string; confidence: number | null; bbox: (number | null)[] }"},
    {"DocumentPage",
     "{ page_number: number; text: string; confidence?: number | null; blocks?: TextBlock[]; source?: string }"},
    {"DocumentMetadata",
     "{ id: string; filename: string; extension: string; size_bytes: number; created_at: string; pages: number }"},
    {"Document", "{ document_id: string; metadata: DocumentMetadata; pages: DocumentPage[] }"},
    {"RegexChunk", "{ id: string; text: string; page_start?: number | null; page_end?: number | null }"},
    {"RegexEntity",
     "{ id: string; label: string; text: string; start: number; end: number; confidence: number | null; "
     "source: string; rule: string; page: number | null; chunk: string }"},
    {"DetectStats",
     "{ chunk_count: number; entity_count: number; by_label: Record<string, number>; "
     "by_rule: Record<string, number> }"},
    {"DetectRegexResult", "{ entities: RegexEntity[]; stats: DetectStats; document_id: string }"},
    {"ResidualHit", "{ category: string; label: string; start: number; end: number; rule_id: string }"},
    {"ScanSecretsResult", "{ hits: ResidualHit[]; categories: string[] }"},
    {"RuleSummary",
     "{ id: string; category: string; enabled: boolean; description: string; priority: number; pattern?: string }"},
    {"RegexConfigResponse", "{ config: RegexDetectionConfig; rules: RuleSummary[] }"},
    {"ModelStatusEntry", "{ name: string; state: string; detail?: string }"},
    {"PythonEngineStatus",
     "{ running: boolean; pid: number | null; last_error?: string; engine_path?: string; "
     "engine_installed: boolean; models: ModelStatusEntry[] }"},
    {"DetectedEntity",
     "{ id: string; label: string; text: string; start?: number | null; end?: number | null; "
     "confidence?: number | null; source?: string; sources?: string[]; rule?: string | null; page?: number | null; "
     "chunk?: string | null; status?: string }"},
    {"EngineChunk",
     "{ id: string; text: string; page_start: number; page_end: number; strategy?: string; tokens?: number }"},
    {"ChunkDocumentResult", "{ chunks?: EngineChunk[]; strategy_used?: string; warnings?: string[] }"},
    {"GlinerDetectResult",
     "{ entities: DetectedEntity[]; stats: { entity_count?: number; by_label?: Record<string, number> } }"},
    {"SlmDetectResult",
     "{ new_entities: DetectedEntity[]; rejected_entities?: { entity_id: string }[]; "
     "validated_entities?: { entity_id: string }[]; stats: { new_count: number; rejected_count: number; "
     "validated_count: number; skipped_dense?: number } }"},
    {"FusionMergeResult", "{ entities: DetectedEntity[] }"},
    {"MaskMappingEntry",
     "{ original: string; replacement: string; label: string; page?: number; start?: number; end?: number; "
     "spellings?: string[]; places?: number[] }"},
    {"SkippedEntity", "{ id: string | null; label: string; text: string; reason: string }"},
    {"RebuildCause", "{ cause: string; part: string | null }"},
    {"DroppedPart", "{ part: string; reason: string }"},
    {"MaskingExportResult",
     "{ content?: string; encoding?: string; mode?: string; mapping?: MaskMappingEntry[]; "
     "report?: { strategy?: string }; entities_skipped?: SkippedEntity[]; rebuild?: RebuildCause | null; "
     "dropped?: DroppedPart[] }"},
    {"MaskingDemaskResult",
     "{ demasked_text?: string; text?: string; applied?: number; skipped?: number; not_found?: number; "
     "not_found_labels?: Record<string, number>; warnings?: string[]; content?: string; encoding?: string }"},
    {"MaskingInfo", "{ supported_formats?: string[] }"},
    {"EnsureModelsResult", "{ models?: ModelStatusEntry[] }"},
};

// The TypeScript type of one value of a section's JSON view. Every list of
// the configuration is a list of texts, and null stands for an absent text.
std::string type_of(const Ordered& v) {
  switch (v.type()) {
    case Ordered::value_t::boolean:
      return "boolean";
    case Ordered::value_t::number_integer:
    case Ordered::value_t::number_unsigned:
    case Ordered::value_t::number_float:
      return "number";
    case Ordered::value_t::string:
      return "string";
    case Ordered::value_t::null:
      return "string | null";
    case Ordered::value_t::array:
      return "string[]";
    case Ordered::value_t::object: {
      std::string out;
      for (const auto& [key, item] : v.items())
        out += fmt::format("{}{}: {}", out.empty() ? "{ " : "; ", key, type_of(item));
      return out.empty() ? std::string("Record<string, never>") : out + " }";
    }
    default:
      return "unknown";
  }
}

std::string section_type(std::string_view name, const std::string& body) {
  return fmt::format("export type {} = {};\n", name, type_of(Ordered::parse(body)));
}

std::string_view arg_type(ArgType type) {
  switch (type) {
    case ArgType::Text:
      return "string";
    case ArgType::Bool:
      return "boolean";
    case ArgType::U32:
    case ArgType::U64:
    case ArgType::F32:
      return "number";
    case ArgType::TextList:
      return "string[]";
    case ArgType::Json:
    case ArgType::PassedOn:
      return "unknown";
    case ArgType::Chunks:
      return "RegexChunk[]";
  }
  return "unknown";
}

std::string args_type(const CommandEntry& e) {
  if (e.args.empty()) return "Record<string, never>";
  std::string out;
  for (const ArgSpec& a : e.args) {
    out += out.empty() ? "{ " : "; ";
    out += a.optional ? fmt::format("{}?: {} | null", a.key, arg_type(a.type))
                      : fmt::format("{}: {}", a.key, arg_type(a.type));
  }
  return out + " }";
}

}  // namespace

std::string typescript_bindings() {
  std::string out =
      "// Generated by the build from ORVEK's command table (orvek_command_types); do not edit.\n"
      "// The names, argument objects and result types of the commands the page invokes.\n"
      "import { invoke, invokeGuarded } from \"./bridge\";\n\n";

  out += "// Settings sections: compact JSON, keys in field order.\n";
  const config::AppConfig defaults;
  out += section_type("PrivacyConfig", defaults.privacy.body());
  out += section_type("OcrConfig", defaults.ocr.body());
  out += section_type("AppearanceConfig", defaults.appearance.body());
  out += section_type("MaskingConfig", defaults.masking.body());
  out += section_type("FusionConfig", defaults.fusion.body());
  out += section_type("SlmConfig", defaults.slm.body());
  out += section_type("GlinerConfig", defaults.gliner.body());
  out += section_type("ChunkingConfig", defaults.chunking.body());
  out += section_type("DocumentsConfig", defaults.documents.body());
  out += section_type("RegexDetectionConfig", defaults.regex.body());

  out += "\n// Records of the other answers.\n";
  for (const auto& [name, shape] : kRecords) out += fmt::format("export type {} = {};\n", name, shape);

  out += "\n// Every command: its argument object and what its call resolves to.\nexport interface Commands {\n";
  for (const CommandEntry& e : command_table())
    out += fmt::format("  {}: {{ args: {}; result: {} }};\n", e.name, args_type(e), e.result);
  out += "}\n\n";

  out +=
      "export type CommandName = keyof Commands;\n"
      "export type CommandArgs<N extends CommandName> = Commands[N][\"args\"];\n"
      "export type CommandResult<N extends CommandName> = Commands[N][\"result\"];\n"
      "type ArgsParam<N extends CommandName> = Record<string, never> extends CommandArgs<N>\n"
      "  ? [args?: CommandArgs<N>]\n"
      "  : [args: CommandArgs<N>];\n\n"
      "export const COMMAND_NAMES: readonly CommandName[] = [\n";
  for (const CommandEntry& e : command_table()) out += fmt::format("  \"{}\",\n", e.name);
  out +=
      "];\n\n"
      "/** Calls a command with its typed arguments; resolves to its typed result. */\n"
      "export function command<N extends CommandName>(name: N, ...args: ArgsParam<N>): Promise<CommandResult<N>> {\n"
      "  return invoke<CommandResult<N>>(name, (args[0] ?? {}) as Record<string, unknown>);\n"
      "}\n\n"
      "/** Like command, but fails at once, without calling anything, when no bridge is there. */\n"
      "export function commandGuarded<N extends CommandName>(\n"
      "  name: N,\n"
      "  ...args: ArgsParam<N>\n"
      "): Promise<CommandResult<N>> {\n"
      "  return invokeGuarded<CommandResult<N>>(name, (args[0] ?? {}) as Record<string, unknown>);\n"
      "}\n";
  return out;
}

}  // namespace orvek::commands
