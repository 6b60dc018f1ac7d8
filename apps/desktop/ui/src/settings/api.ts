// The desktop commands of the settings pages, typed by the command table.
// A section is handled as a plain record by the forms; each setter takes the
// camel-case arguments of its command, so a key the desktop would not read
// fails to compile.
import { command, type CommandArgs, type CommandName } from "../bridge/commands.gen";

export type Section = Record<string, unknown>;
type Getter = Extract<CommandName, `get_${string}_config`>;
type Setter = Extract<CommandName, `set_${string}_config`>;
/** Arguments `R` that are an `Args` with no other key (an extra key's type becomes never). */
export type Exactly<Args, R> = R & { [K in Exclude<keyof R, keyof Args>]: never };
/** The getter and setter of one section; `Args` are the setter's arguments. */
export type SectionCalls<Args = never> = {
  load: () => Promise<Section>;
  save: <R extends Args>(args: Exactly<Args, R>) => Promise<Section>;
};
/** The setter's arguments of a section's calls. */
export type SectionArgs<C> = C extends SectionCalls<infer Args> ? Args : never;

// The getter and setter of one section; the names are checked against the table.
function calls(get: Getter): SectionCalls;
function calls<S extends Setter>(get: Getter, set: S): SectionCalls<CommandArgs<S>>;
function calls<S extends Setter>(get: Getter, set?: S): SectionCalls<CommandArgs<S>> {
  return {
    load: () => command(get),
    save: (args) => (set ? command<Setter>(set, args) : Promise.reject(new Error(`${get}: read-only`))),
  };
}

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

export const chunkInfo = () => command("chunk_info");
export const spanModelInfo = () => command("gliner_info");
export const spanModelReload = () => command("gliner_reload_model");
export const languageModelInfo = () => command("slm_info");
export const languageModelReload = () => command("slm_reload_model");
export const fetchLanguageModel = () => command("ensure_models", { names: ["slm"] });
