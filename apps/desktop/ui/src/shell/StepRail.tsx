import type { ReactNode } from "react";
import { localeDir, translate } from "../i18n/i18n";
import { formatSavedTime } from "./formatSavedTime";

export type Step = "add" | "detect" | "review" | "export";
export const STEPS: readonly Step[] = ["add", "detect", "review", "export"];

export type RailProject = { name: string; savedAt?: string; dirty: boolean };

export function StepRail({
  current,
  enabled,
  onSelect,
  actions,
  title,
  subtitle,
  subtitleMono,
  project,
}: {
  current: Step;
  enabled: ReadonlySet<Step>;
  onSelect?: (step: Step) => void;
  actions?: ReactNode;
  title: ReactNode;
  subtitle?: ReactNode;
  subtitleMono?: boolean;
  project?: RailProject;
}) {
  const currentIndex = STEPS.indexOf(current);
  let status: string | undefined;
  if (project) {
    if (project.dirty) status = translate("project.unsaved");
    else if (project.savedAt) status = translate("project.lastSaved", { time: formatSavedTime(project.savedAt) });
    else status = translate("project.saved");
  }
  return (
    <nav className="step-rail" aria-label={translate("steps.label")} dir={localeDir()}>
      <div className="step-rail__heading">
        <h1 className="step-rail__title">{title}</h1>
        {subtitle ? (
          <p className={subtitleMono ? "step-rail__subtitle step-rail__subtitle--mono" : "step-rail__subtitle"}>{subtitle}</p>
        ) : null}
      </div>
      <ol className="step-rail__steps">
        {STEPS.map((step, i) => {
          const state = i === currentIndex ? "current" : i < currentIndex ? "done" : "todo";
          const mark = state === "done" ? "✓" : String(i + 1);
          const clickable = Boolean(onSelect) && enabled.has(step) && state !== "current";
          const body = (
            <>
              <span className="step-rail__mark">{mark}</span>
              <span className="step-rail__label">{translate(`steps.${step}`)}</span>
            </>
          );
          return (
            <li key={step} className={`step-rail__step step-rail__step--${state}`} data-step={step} data-state={state}>
              {i > 0 ? <span className="step-rail__connector" aria-hidden="true" /> : null}
              {clickable ? (
                <button type="button" className="step-rail__button" onClick={() => onSelect?.(step)}>
                  {body}
                </button>
              ) : (
                <span className="step-rail__static" aria-current={state === "current" ? "step" : undefined}>
                  {body}
                </span>
              )}
            </li>
          );
        })}
      </ol>
      {actions ? <div className="step-rail__actions">{actions}</div> : null}
      {project ? (
        <p className="step-rail__project">
          <span className="step-rail__project-name" title={project.name} dir="auto">
            {project.name}
          </span>
          <span className="step-rail__sep" aria-hidden="true">
            ·
          </span>
          <span className="step-rail__project-status">{status}</span>
        </p>
      ) : null}
    </nav>
  );
}
