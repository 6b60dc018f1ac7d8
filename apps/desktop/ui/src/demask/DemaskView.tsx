// The demask view: restores originals from a job's demasking map, either in a
// masked Word document or in pasted masked text. Every step that shows, copies
// or writes original values asks first.

import { useEffect, useReducer, useState } from "react";
import { errorText } from "../bridge/errors";
import { openDialog, saveDialog, writeFile, writeTextFile } from "../bridge/framework";
import { Button, EmptyState, PageHeader, useAlive, useConfirm } from "../components";
import { translate as t } from "../i18n/i18n";
import { jobTitle, patchJobs, type Job } from "../jobs/types";
import { saveProjectFile } from "../project/project";
import { base64ToBytes } from "../export/masking";
import { copyText } from "../preview/clipboard";
import { appliedCounts, baseName, canRestoreDocument, hasMappingConflict } from "./mapping";
import { documentRestoreAvailable, maskingDemask } from "./api";
import { demaskReducer, initialDemaskState, jobsWithRows, type DemaskNotice } from "./state";
import "./demask.css";

export interface DemaskViewProps {
  jobs: Job[];
  onJobsChange: (jobs: Job[]) => void;
  onBack: () => void;
}

const wordFilter = [{ name: "Word", extensions: ["docx"] }];

/** Map rows drawn at first, and added by each "show more". */
const ROWS_AT_ONCE = 200;

export function DemaskView({ jobs, onJobsChange, onBack }: DemaskViewProps) {
  const confirmInApp = useConfirm();
  const [state, dispatch] = useReducer(demaskReducer, jobs, initialDemaskState);
  const { selectedId, rows, mode, maskedFile, result, warnings, busy, revealed } = state;
  // A long map (a document with thousands of findings) is drawn a part at a time.
  const [shownRows, setShownRows] = useState(ROWS_AT_ONCE);
  useEffect(() => setShownRows(ROWS_AT_ONCE), [selectedId]);
  const job = jobs.find((j) => j.id === selectedId);
  const alive = useAlive();

  // A worker that demasks text only: the view opens in text mode.
  useEffect(() => {
    void documentRestoreAvailable().then((available) => {
      if (alive.current) dispatch({ type: "docAvailable", available });
    });
  }, [alive]);

  useEffect(() => dispatch({ type: "jobs", jobs }), [jobs]);

  const conflict = hasMappingConflict(rows);
  const rebuilt = job?.lastExportMode === "rebuild";
  const docPossible = state.docAvailable !== false && canRestoreDocument(rows, job?.lastExportMode);
  const succeed = (notice: DemaskNotice) => dispatch({ type: "success", notice });
  const fail = (e: unknown) => dispatch({ type: "error", message: errorText(e) });

  /** The in-app confirmation of a step that puts original values somewhere. */
  const ask = (title: string, message: string) =>
    confirmInApp({ title, message, confirmLabel: t("common.confirm"), cancelLabel: t("common.cancel"), destructive: true });

  async function reveal() {
    if (await ask(t("demask.revealOriginals"), t("demask.revealConfirm"))) dispatch({ type: "reveal" });
  }

  /** Starts a demasking run: the rows are written back onto the job first. */
  function begin() {
    dispatch({ type: "begin" });
    onJobsChange(jobsWithRows(jobs, state));
  }

  /** Runs a demasking step; a failure shows in the error line. */
  async function running(step: () => Promise<void>) {
    begin();
    try {
      await step();
    } catch (e) {
      if (alive.current) fail(e);
    } finally {
      if (alive.current) dispatch({ type: "finish" });
    }
  }

  async function restoreDocument() {
    if (!(await ask(t("demask.docRestore"), t("demask.docConfirm")))) return;
    await running(async () => {
      if (rows.length === 0) throw new Error(t("demask.noMapping"));
      if (!docPossible) throw new Error(t("demask.docDisabled"));
      let file = maskedFile;
      if (!file) {
        const picked = await openDialog({ multiple: false, filters: wordFilter });
        const chosen = Array.isArray(picked) ? picked[0] : picked;
        if (!chosen) throw new Error(t("demask.docPathRequired"));
        file = chosen;
        dispatch({ type: "maskedFile", path: chosen });
      }
      const data = await maskingDemask(undefined, rows, "docx", file);
      dispatch({ type: "result", data, keepResult: true });
      succeed({ key: "demask.applied", params: appliedCounts(data, rows, "") });
      if (data.encoding === "base64" && typeof data.content === "string") {
        const target = await saveDialog({ defaultPath: "restored.docx", filters: wordFilter });
        if (target) {
          await writeFile(target, base64ToBytes(data.content));
          succeed({ key: "demask.docSaved" });
        }
      }
    });
  }

  async function recoverText() {
    if (!(await ask(t("demask.apply"), t("demask.applyConfirm")))) return;
    const pasted = state.pasted;
    await running(async () => {
      if (rows.length === 0) throw new Error(t("demask.noMapping"));
      if (!pasted.trim()) throw new Error(t("demask.pasteRequired"));
      const data = await maskingDemask(pasted, rows, "text");
      dispatch({ type: "result", data });
      succeed({ key: "demask.applied", params: appliedCounts(data, rows, pasted) });
    });
  }

  async function pickMaskedFile() {
    try {
      const picked = await openDialog({ multiple: false, filters: wordFilter });
      const chosen = Array.isArray(picked) ? picked[0] : picked;
      if (!chosen || !selectedId) return;
      dispatch({ type: "maskedFile", path: chosen });
      onJobsChange(patchJobs(jobs, selectedId, { maskedExportPath: chosen }));
    } catch (e) {
      fail(e);
    }
  }

  async function copyResult() {
    if (!(await ask(t("demask.copy"), t("demask.copyConfirm")))) return;
    try {
      await copyText(result);
      succeed({ key: "demask.copied" });
    } catch {
      dispatch({ type: "error", message: t("demask.copyFailed") });
    }
  }

  async function downloadResult() {
    if (!(await ask(t("demask.download"), t("demask.downloadConfirm")))) return;
    try {
      const target = await saveDialog({ defaultPath: "demasked.txt", filters: [{ name: "Text", extensions: ["txt"] }] });
      if (!target) return;
      await writeTextFile(target, result);
      succeed({ key: "demask.downloaded" });
    } catch (e) {
      fail(e);
    }
  }

  async function saveProject() {
    if (!(await ask(t("import.saveProject"), t("demask.projectConfirm")))) return;
    dispatch({ type: "clearLines" });
    const list = jobsWithRows(jobs, state);
    onJobsChange(list);
    try {
      const saved = await saveProjectFile(list);
      if (saved && alive.current) succeed({ key: "demask.projectSaved" });
    } catch (e) {
      if (alive.current) fail(e);
    }
  }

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
          <section className="demask-map">
            <div className="demask-map__head">
              <h2>{t("demask.mapHeading")}</h2>
              {rows.length > 0 && !revealed ? (
                <Button size="sm" className="demask-reveal" onClick={() => void reveal()}>
                  {t("demask.revealOriginals")}
                </Button>
              ) : null}
            </div>
            {rows.length === 0 ? (
              <EmptyState
                title={t("demask.noMapYet")}
                description={t("demask.exportFirst")}
                action={
                  <Button size="sm" onClick={() => dispatch({ type: "addRow" })}>
                    {t("demask.addRow")}
                  </Button>
                }
              />
            ) : (
              <>
                <table className="demask-table">
                  <thead>
                    <tr>
                      <th>{t("demask.colLabel")}</th>
                      <th>{t("demask.colReplacement")}</th>
                      <th>{t("demask.colOriginal")}</th>
                      <th />
                    </tr>
                  </thead>
                  <tbody>
                    {rows.slice(0, shownRows).map((r, i) => (
                      <tr key={i}>
                        {(["label", "replacement", "original"] as const).map((key) => (
                          <td key={key}>
                            <input
                              dir="auto"
                              type={key === "original" && !revealed ? "password" : "text"}
                              autoComplete="off"
                              className={key === "original" ? "demask-original" : undefined}
                              value={r[key]}
                              aria-label={t(
                                key === "label"
                                  ? "demask.colLabel"
                                  : key === "replacement"
                                    ? "demask.colReplacement"
                                    : "demask.colOriginal",
                              )}
                              onChange={(e) => dispatch({ type: "editRow", index: i, field: key, value: e.target.value })}
                            />
                          </td>
                        ))}
                        <td>
                          <Button size="sm" onClick={() => dispatch({ type: "removeRow", index: i })}>
                            {t("demask.removeRow")}
                          </Button>
                        </td>
                      </tr>
                    ))}
                  </tbody>
                </table>
                {rows.length > shownRows ? (
                  <p className="demask-more">
                    {t("demask.rowsShown", { count: shownRows, total: rows.length })}{" "}
                    <Button size="sm" onClick={() => setShownRows((n) => n + ROWS_AT_ONCE)}>
                      {t("demask.showMoreRows", { count: Math.min(ROWS_AT_ONCE, rows.length - shownRows) })}
                    </Button>
                  </p>
                ) : null}
                <Button
                  size="sm"
                  onClick={() => {
                    // The new row is drawn: every row up to it is shown.
                    setShownRows((n) => Math.max(n, rows.length + 1));
                    dispatch({ type: "addRow" });
                  }}
                >
                  {t("demask.addRow")}
                </Button>
              </>
            )}
          </section>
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
