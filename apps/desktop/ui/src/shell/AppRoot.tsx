// The page's root: the providers, the start gates (consent, first-run setup)
// and then the shell with the step rail and the current view.

import { useState } from "react";
import { currentLocale, translate, type Locale } from "../i18n/i18n";
import { Spinner } from "../components/Spinner";
import { ToastProvider } from "../components/Toast";
import { ConfirmProvider } from "../components/Confirm";
import { JobsProvider } from "../jobs/JobsProvider";
import { ConsentView } from "../setup/ConsentView";
import { FirstRunSetupView } from "../setup/FirstRunSetupView";
import { useConsent, useSetup } from "../setup/useStartGates";
import { AppShell } from "./AppShell";
import { ShellContent } from "./ShellContent";
import { ShellRail } from "./ShellRail";
import { useAppTheme } from "./useAppTheme";
import { useProjectState } from "./useProjectState";
import { VIEW_STEP, type ViewName } from "./views";

export type { ViewName } from "./views";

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
  const [view, setView] = useState<ViewName>("home");
  const projectState = useProjectState(setView);
  const { theme, setTheme, onToggleTheme } = useAppTheme();
  const [locale, setLocaleState] = useState<Locale>(currentLocale());
  const { consent, busy: consentBusy, error: consentError, answer: answerConsent } = useConsent();
  const setup = useSetup(consent !== undefined && consent !== "unset");
  const phase = setup.phase;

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
  const shown: ViewName = (view === "review" || view === "export") && !projectState.session ? "home" : view;
  const step = VIEW_STEP[shown];
  return (
    <AppShell
      theme={theme}
      onToggleTheme={onToggleTheme}
      onSettings={() => setView("settings")}
      onHome={shown !== "home" ? () => setView("home") : undefined}
      onDemask={() => setView("demask")}
      showLocalBadge={phase === "ready"}
      fill={shown === "review"}
      view={shown}
      topSlot={step ? <ShellRail step={step} shown={shown} projectState={projectState} setView={setView} /> : undefined}
    >
      <ShellContent
        shown={shown}
        projectState={projectState}
        setView={setView}
        setTheme={setTheme}
        locale={locale}
        setLocaleState={setLocaleState}
        aiOff={setup.aiOff}
      />
    </AppShell>
  );
}
