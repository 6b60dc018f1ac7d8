// The import view's state and the running of batches: staging, pasting,
// one job's pipeline at a time, cancel, retry and removing a job.

import { useEffect, useReducer, useRef } from "react";
import { listenScoped } from "../bridge/bridge";
import { errorText } from "../bridge/errors";
import { joinPath, tempDir, writeTextFile } from "../bridge/framework";
import { translate } from "../i18n/i18n";
import { useAlive } from "../components/useAlive";
import { useConfirm } from "../components/Confirm";
import { useJobs } from "../jobs/JobsProvider";
import { fileNameOf, isBusyStatus, newJobId, type Job } from "../jobs/types";
import { cleanupTemps } from "../export/api";
import { ensureModels, pythonStatus } from "../setup/api";
import { runDetectionPipeline, type ExtractionEventName, type ProgressEvent } from "../pipeline/pipeline";
import { cancelDocumentExtraction } from "./api";
import { importReducer, IMPORT_START } from "./importState";
import { useStaging } from "./useStaging";

const EXTRACTION_EVENTS: ExtractionEventName[] = [
  "document_loading",
  "document_extracting",
  "document_completed",
  "document_failed",
];

/** What both screens of the import view and its banners act through. */
export type ImportRun = ReturnType<typeof useImportRun>;

/** `onDetectStart` is called when a batch starts, before the engine's models are checked. */
export function useImportRun(onDetectStart: () => void) {
  const confirm = useConfirm();
  const { add, patch: updateJob, remove: removeJob, select, clearResults, extraction } = useJobs();
  const [state, dispatch] = useReducer(importReducer, IMPORT_START);
  const { mode, pasteText } = state;
  const staging = useStaging(() => dispatch({ type: "mode", mode: "upload" }));
  const setInfo = (text: string | undefined) => dispatch({ type: "info", text });
  const setError = (text: string | undefined) => dispatch({ type: "error", text });

  const alive = useAlive();
  const busyRef = useRef(false);
  const extractingRef = useRef<string | undefined>(undefined);

  const setBusyFlag = (v: boolean) => {
    busyRef.current = v;
    dispatch({ type: "busy", busy: v });
  };

  /** Runs one job's pipeline; extraction events go to it while it runs. */
  const runJob = async (job: Parameters<typeof runDetectionPipeline>[0]) => {
    extractingRef.current = job.id;
    try {
      await runDetectionPipeline(job, updateJob);
    } finally {
      if (extractingRef.current === job.id) extractingRef.current = undefined;
    }
  };

  // Extraction events move the jobs of their file while this view is shown.
  useEffect(() => {
    const offs = EXTRACTION_EVENTS.map((name) =>
      listenScoped<ProgressEvent>(name, (e) => {
        const target = extractingRef.current;
        if (target !== undefined) extraction(name, e.payload, target);
      }),
    );
    return () => offs.forEach((off) => off());
  }, [extraction]);

  /** Asks before a staged file or a job is removed. */
  const confirmRemove = () =>
    confirm({
      title: translate("import.remove"),
      message: translate("import.removeConfirm"),
      confirmLabel: translate("import.remove"),
      cancelLabel: translate("common.cancel"),
      destructive: true,
    });

  // ---- batches ----
  const runBatch = async (paths: string[]) => {
    if (paths.length === 0) return;
    onDetectStart();
    try {
      const status = await pythonStatus();
      const missing = (status?.models ?? [])
        .filter((m) => (m.name === "ocr" || m.name === "gliner") && (m.state === "NOT_FOUND" || m.state === "FAILED"))
        .map((m) => m.name);
      if (missing.length > 0) {
        if (alive.current) setInfo(translate("aiEngine.downloadingModels"));
        await ensureModels(missing);
        if (alive.current) setInfo(undefined);
      }
    } catch {
      if (alive.current) setInfo(undefined);
    }
    const created: Job[] = paths.map((path) => ({
      id: newJobId(),
      path,
      filename: fileNameOf(path),
      status: "pending",
      progress: 0,
      sourceTrusted: true,
    }));
    add(created);
    setBusyFlag(true);
    for (const job of created) {
      select(job.id);
      await runJob(job);
    }
    setBusyFlag(false);
  };

  const continueDetect = async () => {
    setInfo(undefined);
    setError(undefined);
    if (busyRef.current) return;
    if (mode === "paste") {
      const text = pasteText.trim();
      if (text === "") return;
      setBusyFlag(true);
      let path: string;
      try {
        path = await joinPath(await tempDir(), `ORVEK-paste-${Date.now()}.txt`);
        await writeTextFile(path, text);
      } catch (e) {
        if (alive.current) setError(errorText(e));
        setBusyFlag(false);
        return;
      }
      if (alive.current) dispatch({ type: "paste", text: "" });
      setBusyFlag(false);
      await runBatch([path]);
      return;
    }
    const paths = staging.take();
    if (paths.length === 0) return;
    await runBatch(paths);
  };

  const cancel = () => {
    cancelDocumentExtraction().catch(() => undefined);
    void cleanupTemps(null);
  };

  // ---- job actions ----
  const retry = async (job: Job) => {
    if (busyRef.current) return;
    setBusyFlag(true);
    clearResults(job.id);
    await runJob({
      id: job.id,
      path: job.path,
      filename: job.filename,
      sourceTrusted: job.sourceTrusted,
      sourceMissing: job.sourceMissing,
      document: job.document,
    });
    setBusyFlag(false);
  };

  const remove = async (job: Job) => {
    if (busyRef.current && isBusyStatus(job.status)) return;
    if (!(await confirmRemove())) return;
    removeJob(job.id);
  };

  return { state, dispatch, staging, alive, setInfo, setError, confirmRemove, continueDetect, cancel, retry, remove };
}
