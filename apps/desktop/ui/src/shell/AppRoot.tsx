import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { currentLocale, setLocale, translate, type Locale } from "../i18n/i18n";
import { Spinner } from "../components/Spinner";
import { useAlive } from "../components/useAlive";
import { ToastProvider } from "../components/Toast";
import { ConfirmProvider, useConfirm } from "../components/Confirm";
import { applyTheme, toggledTheme, watchSystemTheme, type Theme } from "../theme";
import { JobsProvider, useJobs } from "../jobs/JobsProvider";
import { fileNameOf, fusedEntitiesOf, withResult, type Entity, type JobPatch, type ReviewSession } from "../jobs/types";
import { projectSnapshot, type OpenedProject, type SavedProject } from "../project/project";
import { ProjectPanel } from "../project/ProjectPanel";
import { ConsentView } from "../setup/ConsentView";
import { FirstRunSetupView } from "../setup/FirstRunSetupView";
import { useConsent, useSetup } from "../setup/useStartGates";
import { HomeView } from "../home/HomeView";
import { ImportView } from "../import/ImportView";
import { AppShell } from "./AppShell";
import { StepRail, type Step } from "./StepRail";
import { getAppearanceConfig, setAppearanceConfig } from "./api";
import {
  DemaskView,
  ExportView,
  ReviewView,
  SettingsIndex,
  SettingsPage,
  type SettingsPageName,
  type SettingsView,
} from "./slots";

export type ViewName = "home" | "import" | "detect" | "review" | "export" | "demask" | "settings" | SettingsView;

const SETTINGS_VIEWS: Record<SettingsPageName, SettingsView> = {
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
const SETTINGS_VIEW_SET = new Set<string>(Object.values(SETTINGS_VIEWS));

const VIEW_STEP: Partial<Record<ViewName, Step>> = { import: "add", detect: "detect", review: "review", export: "export" };
const BACK: Partial<Record<ViewName, ViewName>> = { export: "review", review: "detect", detect: "import" };

type Project = { path: string; name: string; savedAt?: string };

export function AppRoot() {
  return (
    <ToastProvider>
      <ConfirmProvider>
        <JobsProvider>
          <AppContent />
        </JobsProvider>
      </ConfirmProvider>
    </ToastProvider>
  );
}

function AppContent() {
  const confirm = useConfirm();
  const [view, setView] = useState<ViewName>("home");
  const [session, setSession] = useState<ReviewSession | undefined>(undefined);
  const { jobs, replace: replaceJobs, patch: patchJob } = useJobs();
  const [generation, setGeneration] = useState(0);
  const [project, setProject] = useState<Project | undefined>(undefined);
  const [snapshot, setSnapshot] = useState<string | undefined>(undefined);
  const [theme, setTheme] = useState<Theme>("system");
  const [locale, setLocaleState] = useState<Locale>(currentLocale());
  const { consent, busy: consentBusy, error: consentError, answer: answerConsent } = useConsent();
  const setup = useSetup(consent !== undefined && consent !== "unset");
  const phase = setup.phase;
  const alive = useAlive();

  useEffect(() => {
    getAppearanceConfig().then(
      (c) => {
        if (!alive.current) return;
        const t = c?.theme === "light" || c?.theme === "dark" || c?.theme === "system" ? c.theme : "system";
        setTheme(t);
      },
      () => alive.current && setTheme("system"),
    );
  }, []);

  useEffect(() => {
    applyTheme(theme);
    return watchSystemTheme(theme);
  }, [theme]);

  const onToggleTheme = () => {
    const next = toggledTheme(theme);
    // Applied here as well: after a preview the state may already hold `next`.
    applyTheme(next);
    setTheme(next);
    setAppearanceConfig({ theme: next }).catch(() => undefined);
  };

  const onJobsLoaded = useCallback(
    (result: OpenedProject) => {
      setSession(undefined);
      replaceJobs(result.jobs);
      setGeneration((g) => g + 1);
      setProject({ path: result.path, name: fileNameOf(result.path), savedAt: result.savedAt });
      setSnapshot(projectSnapshot(result.jobs));
      setView(result.jobs.some((j) => fusedEntitiesOf(j).length > 0) ? "detect" : "import");
    },
    [replaceJobs],
  );

  const onProjectSaved = useCallback((saved: SavedProject) => {
    setProject({ path: saved.path, name: fileNameOf(saved.path), savedAt: saved.savedAt });
    // The jobs as written, not as they are now: what changed while the dialog was open stays unsaved.
    setSnapshot(saved.snapshot);
  }, []);

  const clearLocalData = useCallback(() => {
    replaceJobs([]);
    setSession(undefined);
    setProject(undefined);
    setSnapshot(undefined);
    setGeneration((g) => g + 1);
  }, [replaceJobs]);

  const patchSessionJob = useCallback(
    (patch: JobPatch) => {
      if (session) patchJob(session.jobId, patch);
    },
    [session, patchJob],
  );

  const dirty = useMemo(
    () => jobs.length > 0 && (snapshot === undefined || snapshot !== projectSnapshot(jobs)),
    [jobs, snapshot],
  );
  const dirtyRef = useRef(dirty);
  dirtyRef.current = dirty;

  /** Before a project replaces the job list: true when nothing unsaved is lost or the user agrees. */
  const confirmDiscard = useCallback(async () => {
    if (!dirtyRef.current) return true;
    return confirm({
      title: translate("import.openProject"),
      message: translate("project.discardConfirm"),
      confirmLabel: translate("import.openProject"),
      destructive: true,
    });
  }, [confirm]);

  // ---- gates ----
  if (consent === undefined) {
    return (
      <div className="ui-loading-gate">
        <Spinner large label={translate("common.loading")} />
        <p>{translate("common.loading")}</p>
      </div>
    );
  }
  if (consent === "unset") {
    return (
      <ConsentView
        busy={consentBusy}
        error={consentError}
        onAccept={() => answerConsent("accepted")}
        onDecline={() => answerConsent("declined")}
      />
    );
  }
  if (phase !== "ready") {
    return (
      <FirstRunSetupView
        phase={phase}
        stages={setup.stages}
        error={setup.error}
        onOpen={setup.openResult}
        onRetry={setup.retry}
        onContinueWithoutAi={setup.continueWithoutAi}
      />
    );
  }

  // ---- the shell ----
  const shown: ViewName = (view === "review" || view === "export") && !session ? "home" : view;
  const step = VIEW_STEP[shown];
  const enabled = new Set<Step>(["add"]);
  if (jobs.length > 0 || shown === "detect") enabled.add("detect");
  if (session) {
    enabled.add("review");
    enabled.add("export");
  }
  const goStep = (s: Step) => {
    if (s === "add") setView("import");
    else if (s === "detect") setView("detect");
    else if (session) setView(s);
  };
  const railTitle: Record<Step, [string, string | undefined, boolean]> = {
    add: [translate("import.addTitle"), translate("import.addLead"), false],
    detect: [translate("import.detectTitle"), translate("import.detectLead"), false],
    review: [translate("review.title"), session?.filename, true],
    export: [translate("export.title"), session?.filename, true],
  };
  const topSlot = step ? (
    <StepRail
      current={step}
      enabled={enabled}
      onSelect={goStep}
      title={railTitle[step][0]}
      subtitle={railTitle[step][1]}
      subtitleMono={railTitle[step][2]}
      project={
        jobs.length > 0 || project
          ? { name: project?.name ?? translate("project.untitled"), savedAt: project?.savedAt, dirty }
          : undefined
      }
      actions={
        <ProjectPanel
          onJobsLoaded={onJobsLoaded}
          onBeforeOpen={confirmDiscard}
          onProjectSaved={onProjectSaved}
          onBack={() => setView(BACK[shown] ?? "home")}
        />
      }
    />
  ) : undefined;

  let content: React.ReactNode;
  if (shown === "home") {
    content = (
      <HomeView
        onImport={() => setView("import")}
        onDemask={() => setView("demask")}
        onOpenProject={onJobsLoaded}
        onBeforeOpen={confirmDiscard}
        aiOff={setup.aiOff}
      />
    );
  } else if (shown === "import" || shown === "detect") {
    content = (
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
  } else if (shown === "review" && session) {
    content = (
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
  } else if (shown === "export" && session) {
    content = (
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
  } else if (shown === "demask") {
    content = (
      <DemaskView
        key={`demask-${generation}`}
        jobs={jobs}
        onJobsChange={replaceJobs}
        onBack={() => setView(jobs.length > 0 ? "detect" : "home")}
      />
    );
  } else if (shown === "settings") {
    content = <SettingsIndex onBack={() => setView("home")} onNavigate={(p) => setView(SETTINGS_VIEWS[p])} />;
  } else if (SETTINGS_VIEW_SET.has(shown)) {
    content = (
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

  return (
    <AppShell
      theme={theme}
      onToggleTheme={onToggleTheme}
      onSettings={() => setView("settings")}
      onHome={shown !== "home" ? () => setView("home") : undefined}
      onDemask={() => setView("demask")}
      showLocalBadge={phase === "ready"}
      topSlot={topSlot}
    >
      {content}
    </AppShell>
  );
}
