// The demask view: restores originals from a job's demasking map, either in a
// masked Word document or in pasted masked text. Every step that shows, copies
// or writes original values asks first.

import { Button, EmptyState, PageHeader } from "../components";
import { translate as t } from "../i18n/i18n";
import { jobTitle, type Job } from "../jobs/types";
import { baseName } from "./mapping";
import { DemaskMapTable } from "./DemaskMapTable";
import { useDemask } from "./useDemask";
import "./demask.css";

export interface DemaskViewProps {
  jobs: Job[];
  onJobsChange: (jobs: Job[]) => void;
  onBack: () => void;
}

export function DemaskView({ jobs, onJobsChange, onBack }: DemaskViewProps) {
  const demask = useDemask(jobs, onJobsChange);
  const { state, dispatch, job, conflict, rebuilt, docPossible } = demask;
  const { selectedId, rows, mode, maskedFile, result, warnings, busy } = state;
  const { restoreDocument, recoverText, pickMaskedFile, copyResult, downloadResult, saveProject } = demask;
  const success = state.success ? t(state.success.key, state.success.params) : "";

  return (
    <div className="demask-view">
      <PageHeader title={t("demask.title")} subtitle={t("demask.subtitle")} onBack={onBack} />
      <p className="demask-warn" role="note">
        {t("demask.warn")}
      </p>
      <ol className="demask-steps">
        {["demask.step1", "demask.step2", "demask.step3", "demask.step4"].map((k) => (
          <li key={k}>{t(k)}</li>
        ))}
      </ol>
      <Button size="sm" disabled={jobs.length === 0} onClick={() => void saveProject()}>
        {t("import.saveProject")}
      </Button>
      {jobs.length > 0 ? (
        <>
          <label className="demask-source">
            {t("demask.mappingSource")}{" "}
            <select value={selectedId ?? ""} onChange={(e) => dispatch({ type: "choose", jobs, id: e.target.value })}>
              {jobs.map((j) => (
                <option key={j.id} value={j.id}>
                  {(j.demaskMapping ?? []).length > 0
                    ? `${jobTitle(j, jobs)} (${(j.demaskMapping ?? []).length})`
                    : `${jobTitle(j, jobs)} — ${t("demask.noMapYet")}`}
                </option>
              ))}
            </select>
          </label>
          {job?.demaskStrategy ? (
            <p className="demask-strategy">{t("demask.strategy", { strategy: job.demaskStrategy })}</p>
          ) : null}
          <div className="demask-tabs" role="tablist" aria-label={t("demask.modeLabel")}>
            {(["document", "text"] as const).map((m) => (
              <button
                key={m}
                type="button"
                role="tab"
                aria-selected={mode === m}
                className={mode === m ? "demask-tab is-active" : "demask-tab"}
                onClick={() => dispatch({ type: "mode", mode: m })}
              >
                {t(m === "document" ? "demask.modeDocument" : "demask.modeText")}
              </button>
            ))}
          </div>
          <DemaskMapTable demask={demask} />
          {mode === "document" ? (
            <section className="demask-doc">
              <h2>{t("demask.docHeading")}</h2>
              <p>{t("demask.docLead")}</p>
              {rebuilt ? <p className="demask-warn">{t("demask.docRebuildHint")}</p> : null}
              {conflict ? <p className="demask-warn">{t("demask.docConflictHint")}</p> : null}
              <p className="demask-file">
                {maskedFile ? t("demask.docPath", { path: baseName(maskedFile) }) : t("demask.docPathNone")}
              </p>
            </section>
          ) : (
            <section className="demask-text">
              {conflict ? <p className="demask-warn">{t("demask.docConflictHint")}</p> : null}
              <label>
                {t("demask.pasteLabel")}
                <textarea
                  rows={8}
                  dir="auto"
                  value={state.pasted}
                  placeholder={t("demask.pastePlaceholder")}
                  onChange={(e) => dispatch({ type: "paste", text: e.target.value })}
                />
              </label>
            </section>
          )}
          {/* The mode's actions stay in view at the bottom of the window however long the map is. */}
          <div className="demask-actions demask-actionbar">
            {mode === "document" ? (
              <>
                <Button size="sm" disabled={busy} onClick={() => void pickMaskedFile()}>
                  {t("demask.docPick")}
                </Button>
                <Button variant="primary" disabled={busy || !docPossible} onClick={() => void restoreDocument()}>
                  {busy ? t("demask.applying") : t("demask.docRestore")}
                </Button>
              </>
            ) : (
              <Button variant="primary" disabled={busy || rows.length === 0} onClick={() => void recoverText()}>
                {t("demask.apply")}
              </Button>
            )}
          </div>
          {result || warnings.length ? (
            <section className="demask-result">
              <h2>{t("demask.resultHeading")}</h2>
              {warnings.map((w, i) => (
                <p key={i} className="demask-warn">
                  {w}
                </p>
              ))}
              <textarea readOnly rows={8} dir="auto" value={result} aria-label={t("demask.resultHeading")} />
              <div className="demask-actions">
                <Button size="sm" disabled={!result} onClick={() => void copyResult()}>
                  {t("demask.copy")}
                </Button>
                <Button size="sm" disabled={!result} onClick={() => void downloadResult()}>
                  {t("demask.download")}
                </Button>
              </div>
            </section>
          ) : null}
        </>
      ) : (
        <EmptyState title={t("demask.noJobs")} description={t("demask.subtitle")} />
      )}
      {success ? (
        <p className="demask-success" role="status">
          {success}
        </p>
      ) : null}
      {state.error ? (
        <p className="demask-error" role="alert">
          {state.error}
        </p>
      ) : null}
    </div>
  );
}
