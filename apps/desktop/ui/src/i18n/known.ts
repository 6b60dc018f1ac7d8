// Texts that reach the page in English from the desktop side or from the
// page's own pure functions, and the catalogue key each is shown as: an
// Arabic page never shows them in English.
import { translate } from "./i18n";

const EXACT: Readonly<Record<string, string>> = {
  "One or more required models failed to download": "setup.modelsFailed",
  "no masked text provided": "demask.noMaskedText",
  "Select at least two entities to merge": "review.disabledMerge",
  "Could not find selected entities": "review.errorEntitiesNotFound",
  "Merged text would be empty": "review.errorMergeEmpty",
  "Entity not found": "review.errorEntityNotFound",
  "Entity text is too short to split": "review.errorSplitTooShort",
  "Split would create an empty part — adjust the offset": "review.errorSplitEmptyPart",
};

// Named groups become the text's parameters.
const PREFIXES: readonly (readonly [RegExp, string])[] = [
  [/^forbidden: path is outside the allowed folders(: .*)?$/s, "common.forbiddenPath"],
  [/^Split offset must be between 1 and (?<max>\d+)$/, "review.errorSplitOffset"],
  [/^model not found: (?<model>.+) \(expected model\.onnx under local GLiNER path\)$/s, "gliner.modelNotFound"],
  [/^model not found: (?<model>.+) \(expected \*\.gguf under local SLM path\)$/s, "slm.modelNotFound"],
];

/**
 * A text with the "." steps of its paths left out ("/a/./b" is "/a/b"): the
 * desktop side joins paths as they come, and a path is printed as the user
 * would type it.
 */
export function withoutDotSteps(text: string): string {
  return text.replace(/\/(?:\.\/)+/g, "/");
}

/** The known English texts themselves (the fixed ones). */
export function knownEnglishTexts(): string[] {
  return Object.keys(EXACT);
}

/** The catalogue key of a known English text, or undefined. */
export function knownTextKey(text: string): { key: string; params?: Record<string, string> } | undefined {
  const exact = EXACT[text.trim()];
  if (exact) return { key: exact };
  for (const [pattern, key] of PREFIXES) {
    const m = pattern.exec(text.trim());
    if (!m) continue;
    const params = m.groups ? Object.fromEntries(Object.entries(m.groups).map(([k, v]) => [k, withoutDotSteps(v)])) : undefined;
    return { key, params };
  }
  return undefined;
}

/** A known English text in the current language; any other text as it is (its paths without "." steps). */
export function localText(text: string): string {
  const k = knownTextKey(text);
  return k ? translate(k.key, k.params) : withoutDotSteps(text);
}
