// The demask view's state and its reducer. The commands themselves run in the
// view; what they change goes through here.

import { patchJobs, type Job } from "../jobs/types";
import { emptyMappingRow, normalizeMappingRows, rowsForJob, type DemaskResult, type MappingRow } from "./mapping";

export type DemaskMode = "document" | "text";

/** A success line as a catalogue key, rendered in the language current when shown. */
export interface DemaskNotice {
  key: string;
  params?: Record<string, number | string>;
}

export interface DemaskState {
  selectedId: string | null;
  rows: MappingRow[];
  mode: DemaskMode;
  pasted: string;
  /** The masked Word file to restore. */
  maskedFile: string | null;
  result: string;
  warnings: string[];
  busy: boolean;
  success: DemaskNotice | null;
  error: string;
  /** Original values are shown once the user confirmed it. */
  revealed: boolean;
  /** Whether the worker restores Word documents; undefined until known or when it cannot tell. */
  docAvailable: boolean | undefined;
}

export type MappingField = "label" | "replacement" | "original";

export type DemaskAction =
  | { type: "jobs"; jobs: Job[] }
  | { type: "choose"; jobs: Job[]; id: string }
  | { type: "docAvailable"; available: boolean | undefined }
  | { type: "mode"; mode: DemaskMode }
  | { type: "reveal" }
  | { type: "paste"; text: string }
  | { type: "editRow"; index: number; field: MappingField; value: string }
  | { type: "addRow" }
  | { type: "removeRow"; index: number }
  | { type: "begin" }
  | { type: "maskedFile"; path: string }
  | { type: "result"; data: DemaskResult; keepResult?: boolean }
  | { type: "success"; notice: DemaskNotice }
  | { type: "error"; message: string }
  | { type: "clearLines" }
  | { type: "finish" };

const isDocx = (p: unknown): p is string => typeof p === "string" && p.toLowerCase().endsWith(".docx");
const docxOf = (job: Job | undefined): string | null => (isDocx(job?.maskedExportPath) ? job.maskedExportPath : null);

/** The job whose map the view opens on: the first with a map, else the first. */
export function firstJobId(jobs: Job[]): string | null {
  return (jobs.find((j) => (j.demaskMapping ?? []).length > 0) ?? jobs[0])?.id ?? null;
}

export function initialDemaskState(jobs: Job[]): DemaskState {
  const selectedId = firstJobId(jobs);
  const job = jobs.find((j) => j.id === selectedId);
  return {
    selectedId,
    rows: normalizeMappingRows(job?.demaskMapping),
    mode: "document",
    pasted: "",
    maskedFile: docxOf(job),
    result: "",
    warnings: [],
    busy: false,
    success: null,
    error: "",
    revealed: false,
    docAvailable: undefined,
  };
}

/** The job list with the view's rows as the selected job's map. */
export function jobsWithRows(jobs: Job[], s: Pick<DemaskState, "selectedId" | "rows">, extra: Partial<Job> = {}): Job[] {
  if (!s.selectedId) return jobs;
  const mapping = rowsForJob(s.rows);
  return patchJobs(jobs, s.selectedId, {
    demaskMapping: mapping.length ? mapping : undefined,
    ...extra,
  });
}

const withoutLines = (s: DemaskState): DemaskState => ({ ...s, success: null, error: "" });

export function demaskReducer(s: DemaskState, a: DemaskAction): DemaskState {
  switch (a.type) {
    case "jobs": {
      // The job list changed: a selected job that is gone gives way to the
      // first one with a map; a masked Word export of the job is the file.
      const job = a.jobs.find((j) => j.id === s.selectedId);
      if (!job) {
        if (a.jobs.length === 0) return s;
        const id = firstJobId(a.jobs);
        const next = a.jobs.find((j) => j.id === id);
        return {
          ...s,
          selectedId: id,
          rows: normalizeMappingRows(next?.demaskMapping),
          maskedFile: docxOf(next) ?? s.maskedFile,
        };
      }
      const file = docxOf(job);
      return file && file !== s.maskedFile ? { ...s, maskedFile: file } : s;
    }
    case "choose": {
      const job = a.jobs.find((j) => j.id === a.id);
      return {
        ...withoutLines(s),
        selectedId: a.id,
        rows: normalizeMappingRows(job?.demaskMapping),
        result: "",
        warnings: [],
        maskedFile: docxOf(job),
      };
    }
    case "docAvailable":
      return { ...s, docAvailable: a.available, mode: a.available === false ? "text" : s.mode };
    case "mode":
      return { ...s, mode: a.mode };
    case "reveal":
      return { ...s, revealed: true };
    case "paste":
      return { ...s, pasted: a.text };
    case "editRow":
      return { ...s, rows: s.rows.map((r, j) => (j === a.index ? { ...r, [a.field]: a.value } : r)) };
    case "addRow":
      return { ...s, rows: [...s.rows, emptyMappingRow()] };
    case "removeRow":
      return { ...s, rows: s.rows.filter((_, j) => j !== a.index) };
    case "begin":
      return { ...withoutLines(s), busy: true, warnings: [] };
    case "maskedFile":
      return { ...s, maskedFile: a.path };
    case "result": {
      const warnings = Array.isArray(a.data.warnings) ? a.data.warnings : [];
      const text = a.data.demasked_text;
      return { ...s, warnings, result: a.keepResult && !text ? s.result : (text ?? "") };
    }
    case "success":
      return { ...s, success: a.notice };
    case "error":
      return { ...s, error: a.message };
    case "clearLines":
      return withoutLines(s);
    case "finish":
      return { ...s, busy: false };
  }
}
