import { translate } from "../i18n/i18n";
import { localText } from "../i18n/known";
import { Button } from "../components/Button";
import type { SetupPhase } from "./runSetup";
import { clampPercent, currentStepNumber, type Stage } from "./stages";

function statusText(stage: Stage): string {
  switch (stage.status) {
    case "done":
      return translate("setup.status.done");
    case "failed":
      return translate("setup.status.failed");
    case "pending":
      return translate("setup.status.pending");
    default:
      return stage.percent !== undefined
        ? translate("setup.status.percent", { percent: Math.round(clampPercent(stage.percent)) })
        : translate("setup.status.active");
  }
}

function StageRow({ stage }: { stage: Stage }) {
  const label = translate(`setup.stage.${stage.id}`);
  const indeterminate = stage.status === "active" && stage.percent === undefined;
  const value = stage.status === "done" ? 100 : stage.status === "active" ? clampPercent(stage.percent ?? 0) : 0;
  return (
    <li className={`first-run-setup__stage first-run-setup__stage--${stage.status}`} data-stage={stage.id}>
      <span className="first-run-setup__stage-label">{label}</span>
      <span className="first-run-setup__stage-status">{statusText(stage)}</span>
      <div
        className={indeterminate ? "first-run-setup__bar first-run-setup__bar--indeterminate" : "first-run-setup__bar"}
        role="progressbar"
        aria-label={label}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={indeterminate ? undefined : value}
      >
        <span className="first-run-setup__bar-fill" style={indeterminate ? undefined : { width: `${value}%` }} />
      </div>
      {stage.status === "failed" && stage.reason ? (
        <p className="first-run-setup__stage-reason" dir="auto">
          {localText(stage.reason)}
        </p>
      ) : null}
    </li>
  );
}

export function FirstRunSetupView({
  phase,
  stages,
  error,
  onOpen,
  onRetry,
  onContinueWithoutAi,
}: {
  phase: SetupPhase;
  stages: Stage[];
  error?: string;
  onOpen: () => void;
  onRetry: () => void;
  onContinueWithoutAi: () => void;
}) {
  const head = (
    <div className="first-run-setup__brand">
      <img src="/brand/symbol.png" width={56} height={56} alt="" />
      <p className="first-run-setup__name">{translate("consent.brand")}</p>
      <p className="first-run-setup__tagline" dir="auto">
        {translate("shell.tagline")}
      </p>
    </div>
  );
  if (phase === "complete") {
    return (
      <div className="first-run-setup first-run-setup--complete">
        {head}
        <h1 className="first-run-setup__title">{translate("setup.completeTitle")}</h1>
        <p className="first-run-setup__lead">{translate("setup.completeLead")}</p>
        <Button variant="primary" onClick={onOpen}>
          {translate("setup.open")}
        </Button>
      </div>
    );
  }
  return (
    <div className={`first-run-setup first-run-setup--${phase}`}>
      {head}
      <h1 className="first-run-setup__title">{translate(phase === "error" ? "setup.failedTitle" : "setup.title")}</h1>
      <p className="first-run-setup__lead">{translate("setup.lead")}</p>
      <p className="first-run-setup__lead">{translate("aiEngine.bootstrapHint")}</p>
      {phase !== "error" ? (
        <p className="first-run-setup__status" aria-live="polite">
          {phase === "checking"
            ? translate("setup.checking")
            : translate("setup.stepOf", { current: currentStepNumber(stages), total: 3 })}
        </p>
      ) : null}
      <section className="first-run-setup__stages" aria-label={translate("setup.stagesLabel")}>
        <ul>
          {stages.map((s) => (
            <StageRow key={s.id} stage={s} />
          ))}
        </ul>
      </section>
      {phase === "error" ? (
        <>
          {error ? (
            <p className="first-run-setup__error" role="alert">
              {error}
            </p>
          ) : null}
          <div className="first-run-setup__actions">
            <Button variant="primary" onClick={onRetry}>
              {translate("aiEngine.bootstrapRetry")}
            </Button>
            <Button onClick={onContinueWithoutAi}>{translate("aiEngine.bootstrapContinue")}</Button>
          </div>
        </>
      ) : null}
    </div>
  );
}
