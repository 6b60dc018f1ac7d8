// The desktop commands of the settings pages, typed by the command table.
// A section is handled as a plain record by the forms; the setters take the
// camel-case arguments the forms build.
import { command, type CommandName, type ReplyEnvelope } from "../bridge/commands.gen";

export type Section = Record<string, unknown>;
export type SectionCalls = { load: () => Promise<Section>; save: (args: Section) => Promise<Section> };

type Getter = Extract<CommandName, `get_${string}_config`>;
type Setter = Extract<CommandName, `set_${string}_config`>;
// The getter and setter of one section; the names are checked against the table.
const untyped = command as unknown as (name: CommandName, args?: Section) => Promise<Section>;
const calls = (get: Getter, set?: Setter): SectionCalls => ({
  load: () => untyped(get),
  save: (args) => (set ? untyped(set, args) : Promise.reject(new Error(`${get}: read-only`))),
});

export const SECTIONS = {
  appearance: calls("get_appearance_config", "set_appearance_config"),
  privacy: calls("get_privacy_config", "set_privacy_config"),
  ocr: calls("get_ocr_config", "set_ocr_config"),
  masking: calls("get_masking_config", "set_masking_config"),
  fusion: calls("get_fusion_config", "set_fusion_config"),
  gliner: calls("get_gliner_config", "set_gliner_config"),
  slm: calls("get_slm_config", "set_slm_config"),
  chunking: calls("get_chunking_config"),
};

export const regexConfig = () => command("get_regex_config");
export const setRegexRuleEnabled = (ruleId: string, enabled: boolean) => command("set_regex_rule_enabled", { ruleId, enabled });
export const reloadRegexRules = () => command("reload_regex_rules");
export const importRegexCustomRules = (yaml: string) => command("import_regex_custom_rules", { yaml, replace: false });
export const exportRegexRules = () => command("export_regex_rules", { format: "yaml" });

type Info = ReplyEnvelope<Section>;
export const chunkInfo = () => command("chunk_info") as Promise<Info>;
export const spanModelInfo = () => command("gliner_info") as Promise<Info>;
export const spanModelReload = () => command("gliner_reload_model") as Promise<Info>;
export const languageModelInfo = () => command("slm_info") as Promise<Info>;
export const languageModelReload = () => command("slm_reload_model") as Promise<Info>;
export const fetchLanguageModel = () => command("ensure_models", { names: ["slm"] }) as Promise<Info>;
