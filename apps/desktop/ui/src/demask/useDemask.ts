// The demask view's state and steps: the chosen job's map, its rows as edited,
// and restoring a Word document or pasted text, each step asking first.

import { useEffect, useReducer, useState } from "react";
import { errorText } from "../bridge/errors";
import { openDialog, saveDialog, writeBase64File, writeTextFile } from "../bridge/framework";
import { useAlive, useConfirm } from "../components";
import { translate as t } from "../i18n/i18n";
import { patchJobs, type Job } from "../jobs/types";
import { saveProjectFile } from "../project/project";
import { copyText } from "../preview/clipboard";
import { appliedNotice, canRestoreDocument, hasMappingConflict } from "./mapping";
import { documentRestoreAvailable, maskingDemask } from "./api";
import { demaskReducer, initialDemaskState, jobsWithRows, type DemaskNotice } from "./state";

const wordFilter = [{ name: "Word", extensions: ["docx"] }];

/** Map rows drawn at first, and added by each "show more". */
export const ROWS_AT_ONCE = 200;

/** What the demask view draws and does. */
export type Demask = ReturnType<typeof useDemask>;

/** `onJobsChange` receives the jobs with the edited rows written back before each step that uses them. */
export function useDemask(jobs: Job[], onJobsChange: (jobs: Job[]) => void) {
  const confirmInApp = useConfirm();
  const [state, dispatch] = useReducer(demaskReducer, jobs, initialDemaskState);
  const { selectedId, rows, maskedFile, result } = state;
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
      succeed(appliedNotice(data, rows, ""));
      if (data.encoding === "base64" && typeof data.content === "string") {
        const target = await saveDialog({ defaultPath: "restored.docx", filters: wordFilter });
        if (target) {
          await writeBase64File(target, data.content);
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
      succeed(appliedNotice(data, rows, pasted));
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

  /** Shows the next part of a long map. */
  const showMoreRows = () => setShownRows((n) => n + ROWS_AT_ONCE);
  /** Adds a row: every row up to the new one is shown. */
  const addRow = () => {
    setShownRows((n) => Math.max(n, rows.length + 1));
    dispatch({ type: "addRow" });
  };

  return {
    state,
    dispatch,
    job,
    shownRows,
    conflict,
    rebuilt,
    docPossible,
    reveal,
    restoreDocument,
    recoverText,
    pickMaskedFile,
    copyResult,
    downloadResult,
    saveProject,
    showMoreRows,
    addRow,
  };
}
