// Views built in their own modules (review, export, demask, settings). Each
// export here is the one place the shell takes that view from: a re-export of
// the view's own module, whose property types are what the shell hands over.

export type SettingsPageName = "appearance" | "privacy" | "ocr" | "chunking" | "regex" | "gliner" | "slm" | "fusion" | "masking";

export type SettingsView =
  | "appearance-settings"
  | "privacy-settings"
  | "ocr-settings"
  | "chunking-settings"
  | "regex-rules"
  | "gliner-settings"
  | "slm-settings"
  | "fusion-settings"
  | "masking-settings";

export { ReviewView } from "../review/ReviewView";
export { ExportView } from "../export/ExportView";
export { DemaskView } from "../demask/DemaskView";
export { SettingsIndex, SettingsPage } from "../settings/SettingsIndex";
