// The demask view: restores originals from a job's demasking map, either in a
// masked Word document or in pasted masked text. Every step that shows, copies
// or writes original values asks first.

import { useEffect, useState } from "react";
import { errorText } from "../bridge/errors";
import { openDialog, saveDialog, writeFile, writeTextFile } from "../bridge/framework";
import { Button, EmptyState, PageHeader, useAlive, useConfirm } from "../components";
import { translate as t } from "../i18n/i18n";
import { jobTitle, patchJobs, type Job } from "../jobs/types";
import { saveProjectFile } from "../project/project";
import { base64ToBytes } from "../export/masking";
import { copyText } from "../preview/clipboard";
import {
  appliedCounts,
  baseName,
  canRestoreDocument,
  emptyMappingRow,
  hasMappingConflict,
  normalizeMappingRows,
  rowsForJob,
  type MappingRow,
} from "./mapping";
import { documentRestoreAvailable, maskingDemask } from "./api";
import "./demask.css";

export interface DemaskViewProps {
  jobs: Job[];
  onJobsChange: (jobs: Job[]) => void;
  onBack: () => void;
}

const wordFilter = [{ name: "Word", extensions: ["docx"] }];
const isDocx = (p: unknown): p is string => typeof p === "string" && p.toLowerCase().endsWith(".docx");

function firstJobId(jobs: Job[]): string | null {
  return (jobs.find((j) => (j.demaskMapping ?? []).length > 0) ?? jobs[0])?.id ?? null;
}

export function DemaskView({ jobs, onJobsChange, onBack }: DemaskViewProps) {
  const confirmInApp = useConfirm();
  const [selectedId, setSelectedId] = useState<string | null>(() => firstJobId(jobs));
  const job = jobs.find((j) => j.id === selectedId);
  const [rows, setRows] = useState<MappingRow[]>(() => normalizeMappingRows(job?.demaskMapping));
  const [mode, setMode] = useState<"document" | "text">("document");
  const [pasted, setPasted] = useState("");
  const [maskedFile, setMaskedFile] = useState<string | null>(() =>
    isDocx(job?.maskedExportPath) ? job!.maskedExportPath! : null,
  );
  const [result, setResult] = useState("");
  const [warnings, setWarnings] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const [success, setSuccess] = useState("");
  const [error, setError] = useState("");
  const [revealed, setRevealed] = useState(false);
  const [docAvailable, setDocAvailable] = useState<boolean | undefined>(undefined);
  const alive = useAlive();

  // A worker that demasks text only: the view opens in text mode.
  useEffect(() => {
    void documentRestoreAvailable().then((available) => {
      if (!alive.current) return;
      setDocAvailable(available);
      if (available === false) setMode("text");
    });
  }, []);

  /** The in-app confirmation of a step that puts original values somewhere. */
  const ask = (title: string, message: string) =>
    confirmInApp({ title, message, confirmLabel: t("common.confirm"), cancelLabel: t("common.cancel"), destructive: true });

  async function reveal() {
    if (await ask(t("demask.revealOriginals"), t("demask.revealConfirm"))) setRevealed(true);
  }

  // No job selected while jobs exist: take the first one with a map.
  useEffect(() => {
    if (job || jobs.length === 0) return;
    const id = firstJobId(jobs);
    const next = jobs.find((j) => j.id === id);
    setSelectedId(id);
    setRows(normalizeMappingRows(next?.demaskMapping));
  }, [job, jobs]);

  useEffect(() => {
    if (isDocx(job?.maskedExportPath)) setMaskedFile(job!.maskedExportPath!);
  }, [job]);

  const conflict = hasMappingConflict(rows);
  const rebuilt = job?.lastExportMode === "rebuild";
  const docPossible = docAvailable !== false && canRestoreDocument(rows, job?.lastExportMode);

  function chooseJob(id: string) {
    const next = jobs.find((j) => j.id === id);
    setSelectedId(id);
    setRows(normalizeMappingRows(next?.demaskMapping));
    setResult("");
    setWarnings([]);
    setSuccess("");
    setError("");
    setMaskedFile(isDocx(next?.maskedExportPath) ? next!.maskedExportPath! : null);
  }

  /** The job list with the view's rows on the selected job. */
  function jobsWithRows(extra: Partial<Job> = {}): Job[] {
    if (!selectedId) return jobs;
    const mapping = rowsForJob(rows);
    return patchJobs(jobs, selectedId, {
      demaskMapping: mapping.length ? (mapping as unknown as Job["demaskMapping"]) : undefined,
      ...extra,
    });
  }

  function writeBack(extra: Partial<Job> = {}) {
    onJobsChange(jobsWithRows(extra));
  }

  function begin() {
    setBusy(true);
    setSuccess("");
    setError("");
    setWarnings([]);
    writeBack();
  }

  async function restoreDocument() {
    if (!(await ask(t("demask.docRestore"), t("demask.docConfirm")))) return;
    begin();
    try {
      if (rows.length === 0) throw new Error(t("demask.noMapping"));
      if (!docPossible) throw new Error(t("demask.docDisabled"));
      let file = maskedFile;
      if (!file) {
        const picked = await openDialog({ multiple: false, filters: wordFilter });
        const chosen = Array.isArray(picked) ? picked[0] : picked;
        if (!chosen) throw new Error(t("demask.docPathRequired"));
        file = chosen;
        setMaskedFile(chosen);
      }
      const data = await maskingDemask(undefined, rows, "docx", file);
      setWarnings(Array.isArray(data.warnings) ? data.warnings : []);
      setSuccess(t("demask.applied", appliedCounts(data, rows, "")));
      if (data.encoding === "base64" && typeof data.content === "string") {
        const target = await saveDialog({ defaultPath: "restored.docx", filters: wordFilter });
        if (target) {
          await writeFile(target, base64ToBytes(data.content));
          setSuccess(t("demask.docSaved"));
        }
      }
      if (data.demasked_text) setResult(data.demasked_text);
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setBusy(false);
    }
  }

  async function recoverText() {
    if (!(await ask(t("demask.apply"), t("demask.applyConfirm")))) return;
    begin();
    try {
      if (rows.length === 0) throw new Error(t("demask.noMapping"));
      if (!pasted.trim()) throw new Error(t("demask.pasteRequired"));
      const data = await maskingDemask(pasted, rows, "text");
      setResult(data.demasked_text ?? "");
      setWarnings(Array.isArray(data.warnings) ? data.warnings : []);
      setSuccess(t("demask.applied", appliedCounts(data, rows, pasted)));
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setBusy(false);
    }
  }

  async function pickMaskedFile() {
    try {
      const picked = await openDialog({ multiple: false, filters: wordFilter });
      const chosen = Array.isArray(picked) ? picked[0] : picked;
      if (!chosen || !selectedId) return;
      setMaskedFile(chosen);
      onJobsChange(patchJobs(jobs, selectedId, { maskedExportPath: chosen }));
    } catch (e) {
      setError(errorText(e));
    }
  }

  async function copyResult() {
    const ok = await ask(t("demask.copy"), t("demask.copyConfirm"));
    if (!ok) return;
    try {
      await copyText(result);
      setSuccess(t("demask.copied"));
    } catch {
      setError(t("demask.copyFailed"));
    }
  }

  async function downloadResult() {
    const ok = await ask(t("demask.download"), t("demask.downloadConfirm"));
    if (!ok) return;
    try {
      const target = await saveDialog({ defaultPath: "demasked.txt", filters: [{ name: "Text", extensions: ["txt"] }] });
      if (!target) return;
      await writeTextFile(target, result);
      setSuccess(t("demask.downloaded"));
    } catch (e) {
      setError(errorText(e));
    }
  }

  async function saveProject() {
    if (!(await ask(t("import.saveProject"), t("demask.projectConfirm")))) return;
    setSuccess("");
    setError("");
    const list = jobsWithRows();
    onJobsChange(list);
    try {
      const saved = await saveProjectFile(list);
      if (saved && alive.current) setSuccess(t("demask.projectSaved"));
    } catch (e) {
      if (alive.current) setError(errorText(e));
    }
  }

  const editRow = (i: number, key: "label" | "replacement" | "original", value: string) =>
    setRows((list) => list.map((r, j) => (j === i ? { ...r, [key]: value } : r)));
  const addRow = () => setRows((list) => [...list, emptyMappingRow()]);
  const removeRow = (i: number) => setRows((list) => list.filter((_, j) => j !== i));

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
            <select value={selectedId ?? ""} onChange={(e) => chooseJob(e.target.value)}>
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
                onClick={() => setMode(m)}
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
                  <Button size="sm" onClick={addRow}>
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
                    {rows.map((r, i) => (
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
                              onChange={(e) => editRow(i, key, e.target.value)}
                            />
                          </td>
                        ))}
                        <td>
                          <Button size="sm" onClick={() => removeRow(i)}>
                            {t("demask.removeRow")}
                          </Button>
                        </td>
                      </tr>
                    ))}
                  </tbody>
                </table>
                <Button size="sm" onClick={addRow}>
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
                  value={pasted}
                  placeholder={t("demask.pastePlaceholder")}
                  onChange={(e) => setPasted(e.target.value)}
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
      {error ? (
        <p className="demask-error" role="alert">
          {error}
        </p>
      ) : null}
    </div>
  );
}
