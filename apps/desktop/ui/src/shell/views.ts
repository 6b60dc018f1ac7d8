// The shell's views: their names, the settings pages' views, the step each
// view of the document flow shows in the step rail and the view before it.

import type { Step } from "./StepRail";
import type { SettingsPageName, SettingsView } from "./slots";

export type ViewName = "home" | "import" | "detect" | "review" | "export" | "demask" | "settings" | SettingsView;

export const SETTINGS_VIEWS: Record<SettingsPageName, SettingsView> = {
  appearance: "appearance-settings",
  privacy: "privacy-settings",
  ocr: "ocr-settings",
  chunking: "chunking-settings",
  regex: "regex-rules",
  gliner: "gliner-settings",
  slm: "slm-settings",
  fusion: "fusion-settings",
  masking: "masking-settings",
};
export const SETTINGS_VIEW_SET = new Set<string>(Object.values(SETTINGS_VIEWS));

export const VIEW_STEP: Partial<Record<ViewName, Step>> = { import: "add", detect: "detect", review: "review", export: "export" };
export const BACK: Partial<Record<ViewName, ViewName>> = { export: "review", review: "detect", detect: "import" };
