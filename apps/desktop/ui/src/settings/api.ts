// The desktop commands of the settings pages, typed by the command table.
// A section is the getter's generated record, so a page reads and edits only
// the keys the desktop writes; each setter takes the camel-case arguments of
// its command, so a key the desktop would not read fails to compile.
import { command, type CommandArgs, type CommandName, type CommandResult } from "../bridge/commands.gen";

type Getter = Extract<CommandName, `get_${string}_config`>;
/** The setter of a getter's section: the same name with "set_" in front. */
type SetterOf<G extends Getter> = G extends `get_${infer Name}_config` ? Extract<CommandName, `set_${Name}_config`> : never;
/** Arguments `R` that are an `Args` with no other key (an extra key's type becomes never). */
export type Exactly<Args, R> = R & { [K in Exclude<keyof R, keyof Args>]: never };
/** The getter and setter of one section: `Sec` is the section as read and as stored, `Args` the setter's arguments. */
export type SectionCalls<Sec, Args = never> = {
  load: () => Promise<Sec>;
  save: <R extends Args>(args: Exactly<Args, R>) => Promise<Sec>;
};
/** The section of a section's calls. */
export type SectionOf<C> = C extends SectionCalls<infer Sec, unknown> ? Sec : never;
/** The setter's arguments of a section's calls. */
export type SectionArgs<C> = C extends SectionCalls<unknown, infer Args> ? Args : never;

// The getter and setter of one section; the names are checked against the table.
function calls<G extends Getter>(get: G): SectionCalls<CommandResult<G>>;
function calls<G extends Getter>(get: G, set: SetterOf<G>): SectionCalls<CommandResult<G>, CommandArgs<SetterOf<G>>>;
function calls(get: Getter, set?: SetterOf<Getter>): SectionCalls<unknown, never> {
  return {
    load: () => command(get),
    save: (args) => (set ? command(set, args) : Promise.reject(new Error(`${get}: read-only`))),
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
