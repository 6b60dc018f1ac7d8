// Views built in their own modules (review, export, demask, settings). Each
// export here is the one place the shell takes that view from: replace the
// stand-in with a re-export of the real view. The property types are what the
// shell hands over.
import type { Job, ReviewSession, Entity } from "../jobs/types";
import type { Locale } from "../i18n/i18n";
import type { Theme } from "../theme";

export type ReviewViewProps = {
  session: ReviewSession;
  onContinueExport: () => void;
  onEntitiesChange: (entities: Entity[]) => void;
};

export type ExportViewProps = {
  session: ReviewSession;
  onDemaskMapping: (mapping: Record<string, unknown>[] | undefined, strategy?: string) => void;
  onExportSaved: (saved: { path: string; mode?: string; format: string }) => void;
};

export type DemaskViewProps = {
  jobs: Job[];
  onJobsChange: (update: Job[] | ((jobs: Job[]) => Job[])) => void;
  onBack: () => void;
};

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

export type SettingsIndexProps = { onBack: () => void; onNavigate: (page: SettingsPageName) => void };

export type SettingsPageProps = {
  view: SettingsView;
  onBack: () => void;
  onThemeChange: (theme: Theme) => void;
  locale: Locale;
  onLocaleChange: (locale: Locale) => void;
  onClearLocalData: () => void;
};

export { ReviewView } from "../review/ReviewView";
export { ExportView } from "../export/ExportView";
export { DemaskView } from "../demask/DemaskView";
export { SettingsIndex, SettingsPage } from "../settings/SettingsIndex";
