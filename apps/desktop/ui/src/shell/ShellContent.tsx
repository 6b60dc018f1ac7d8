// The shell's view in the window: home, the document flow (import, review,
// export), demasking, and the settings index and pages.

import { setLocale, type Locale } from "../i18n/i18n";
import { useJobs } from "../jobs/JobsProvider";
import { withResult, type Entity } from "../jobs/types";
import type { Theme } from "../theme";
import { HomeView } from "../home/HomeView";
import { ImportView } from "../import/ImportView";
import { DemaskView, ExportView, ReviewView, SettingsIndex, SettingsPage, type SettingsView } from "./slots";
import type { ProjectState } from "./useProjectState";
import { SETTINGS_VIEWS, SETTINGS_VIEW_SET, type ViewName } from "./views";

export interface ShellContentProps {
  shown: ViewName;
  projectState: ProjectState;
  setView: (view: ViewName) => void;
  setTheme: (theme: Theme) => void;
  locale: Locale;
  setLocaleState: (locale: Locale) => void;
  /** The engine's models were not set up: the home view says so. */
  aiOff: boolean;
}

export function ShellContent({ shown, projectState, setView, setTheme, locale, setLocaleState, aiOff }: ShellContentProps) {
  const { jobs, replace: replaceJobs } = useJobs();
  const { session, setSession, generation, onJobsLoaded, confirmDiscard, clearLocalData, patchSessionJob } = projectState;
  if (shown === "home") {
    return (
      <HomeView
        onImport={() => setView("import")}
        onDemask={() => setView("demask")}
        onOpenProject={onJobsLoaded}
        onBeforeOpen={confirmDiscard}
        aiOff={aiOff}
      />
    );
  }
  if (shown === "import" || shown === "detect") {
    return (
      <ImportView
        key={`import-${generation}`}
        step={shown === "detect" ? "detect" : "add"}
        onDetectStart={() => setView("detect")}
        onAddAnother={() => setView("import")}
        onOpenReview={(s) => {
          setSession(s);
          setView("review");
        }}
      />
    );
  }
  if (shown === "review" && session) {
    return (
      <ReviewView
        key={`review-${generation}`}
        session={session}
        onContinueExport={() => setView("export")}
        onEntitiesChange={(list: Entity[]) => {
          setSession((s) => (s ? { ...s, entities: list } : s));
          patchSessionJob((j) => ({
            results: withResult(j.results, "fused", {
              ...j.results?.fused,
              entities: list,
              count: list.length,
              summary: list.slice(0, 40).map((e) => ({ id: e.id, label: e.label, text: e.text, page: e.page })),
            }),
            maskedContent: undefined,
            maskedReady: false,
          }));
        }}
      />
    );
  }
  if (shown === "export" && session) {
    return (
      <ExportView
        key={`export-${generation}`}
        session={session}
        onDemaskMapping={(mapping, strategy) =>
          patchSessionJob({
            demaskMapping: mapping && mapping.length > 0 ? mapping : undefined,
            ...(strategy ? { demaskStrategy: strategy } : {}),
          })
        }
        onExportSaved={({ path, mode, format }) =>
          patchSessionJob({
            lastExportMode: mode,
            lastExportFormat: format,
            ...(format === "docx" ? { maskedExportPath: path } : {}),
          })
        }
      />
    );
  }
  if (shown === "demask") {
    return (
      <DemaskView
        key={`demask-${generation}`}
        jobs={jobs}
        onJobsChange={replaceJobs}
        onBack={() => setView(jobs.length > 0 ? "detect" : "home")}
      />
    );
  }
  if (shown === "settings") {
    return <SettingsIndex onBack={() => setView("home")} onNavigate={(p) => setView(SETTINGS_VIEWS[p])} />;
  }
  if (SETTINGS_VIEW_SET.has(shown)) {
    return (
      <SettingsPage
        view={shown as SettingsView}
        onBack={() => setView("settings")}
        onThemeChange={(t) => setTheme(t)}
        locale={locale}
        onLocaleChange={(l) => {
          setLocale(l);
          setLocaleState(l);
        }}
        onClearLocalData={clearLocalData}
      />
    );
  }
  return null;
}
