// Project files: the whole job list on disk, validated strictly at the top
// and leniently per job.
import { protectDemaskMapping, unprotectDemaskMapping } from "./api";
import { openDialog, pathExists, readTextFile, saveDialog, writeTextFile } from "../bridge/framework";
import { translate } from "../i18n/i18n";
import {
  isBusyStatus,
  JOB_STATUSES,
  newJobId,
  RUN_RESULTS,
  RESULT_STEPS,
  type DetectorWarning,
  type Entity,
  type Job,
  type JobResults,
  type MappingEntry,
  type ResultStep,
} from "../jobs/types";

export const PROJECT_VERSION = 2;
export const PROJECT_OLDEST_VERSION = 1;
export const PROJECT_APP = "ORVEK";
export const PROJECT_APP_VERSION = __ORVEK_VERSION__;
export const PROJECT_DEFAULT_NAME = "project.ORVEK.json";
export const PROJECT_FILTER = { name: "ORVEK project", extensions: ["ORVEK.json", "json"] };

export type ProjectErrorCode =
  | "INVALID_JSON"
  | "INVALID_SHAPE"
  | "WRONG_APP"
  | "MISSING_JOBS"
  | "UNSUPPORTED_OLD"
  | "UNSUPPORTED_NEW"
  | "EMPTY_JOBS"
  | "NO_JOBS";

const ERROR_MESSAGES: Record<ProjectErrorCode, string> = {
  INVALID_JSON: "Invalid project file (not JSON)",
  INVALID_SHAPE: "Invalid project file",
  WRONG_APP: "This file is not a ORVEK project",
  MISSING_JOBS: "Project file missing jobs",
  UNSUPPORTED_OLD: "This project format is too old for this version of ORVEK",
  UNSUPPORTED_NEW: "This project was saved with a newer ORVEK. Update the app to open it.",
  EMPTY_JOBS: "Project file has no usable jobs",
  NO_JOBS: "No jobs to save",
};

export class ProjectParseError extends Error {
  readonly code: ProjectErrorCode;
  constructor(code: ProjectErrorCode) {
    super(ERROR_MESSAGES[code]);
    this.name = "ProjectParseError";
    this.code = code;
  }
}

export type ProjectWarning = { code: string; message: string; jobFilename?: string };

type Obj = Record<string, unknown>;
const isObject = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const isText = (v: unknown): v is string => typeof v === "string";
const isFiniteNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

const TRANSIENT = ["id", "error", "sourceMissing", "sourceTrusted", "fileKeys"] as const;

/** The keys under which a project entry holds each step's findings, field by field. */
const RESULT_KEYS: { [S in ResultStep]: Record<keyof NonNullable<JobResults[S]>, string> } = {
  regex: { entities: "regexEntitiesFull", count: "regexEntityCount", byLabel: "regexByLabel", summary: "regexEntities" },
  gliner: { entities: "glinerEntitiesFull", count: "glinerEntityCount", byLabel: "glinerByLabel", summary: "glinerEntities" },
  slm: {
    entities: "slmNewEntitiesFull",
    count: "slmNewCount",
    summary: "slmNewEntities",
    rejectedCount: "slmRejectedCount",
    validatedCount: "slmValidatedCount",
    skippedDense: "slmSkippedDense",
    rejectedIds: "slmRejectedIds",
    validatedIds: "slmValidatedIds",
  },
  fused: { entities: "fusedEntitiesFull", count: "fusedEntityCount", byLabel: "fusedByLabel", summary: "fusedEntities" },
};
const fieldsOf = (step: ResultStep) => Object.entries(RESULT_KEYS[step]) as [string, string][];

/** A job's findings under the keys of a project entry. */
function resultsForSaving(results: JobResults): Obj {
  const out: Obj = {};
  for (const step of RESULT_STEPS) {
    const result = results[step] as Obj | undefined;
    if (!result) continue;
    for (const [field, key] of fieldsOf(step)) if (result[field] !== undefined) out[key] = result[field];
  }
  return out;
}

/** Takes a project entry's findings out of it (the entry is changed) into one record per step. */
function takeResults(entry: Obj): JobResults | undefined {
  const results: Record<string, Obj> = {};
  for (const step of RESULT_STEPS) {
    for (const [field, key] of fieldsOf(step)) {
      if (!(key in entry)) continue;
      if (entry[key] !== undefined) (results[step] ??= {})[field] = entry[key];
      delete entry[key];
    }
  }
  return Object.keys(results).length > 0 ? (results as JobResults) : undefined;
}

/** The reason a job carries when a project was written while it ran. */
export const SAVED_UNFINISHED = "saved before it finished";
export const SAVED_UNFINISHED_KEY = "project.savedUnfinished";

/** A job written while it ran, and not run since: failed, so that opening the project offers Retry. */
export const savedUnfinished = (job: Pick<Job, "status" | "errorKey">): boolean =>
  job.status === "failed" && job.errorKey === SAVED_UNFINISHED_KEY;

/** A job that is being worked on (one waiting its turn in a batch is not). */
const running = (job: Job) => job.status !== "pending" && isBusyStatus(job.status);

/** What a job still running is written as: failed with its reason, its document kept and nothing half-made. */
function unfinished(job: Job): Job {
  const kept: Record<string, unknown> = { ...job };
  for (const k of RUN_RESULTS) if (k !== "document" && k !== "confidence") delete kept[k];
  delete kept.maskedReady;
  return { ...(kept as Job), status: "failed", progress: 0, errorKey: SAVED_UNFINISHED_KEY };
}

/**
 * Jobs as they are written: transient fields left out, status and progress
 * folded, in the key order they were opened with. A job still running is
 * written as failed with its reason and its document (see `unfinished`).
 */
export function jobsForSaving(jobs: readonly Job[]): Obj[] {
  return jobs.map((original) => {
    const job = running(original) ? unfinished(original) : original;
    const out: Obj = {};
    for (const [k, v] of Object.entries(job)) {
      if (v === undefined || (TRANSIENT as readonly string[]).includes(k)) continue;
      if (k === "detectorWarnings" && (!Array.isArray(v) || v.length === 0)) continue;
      if (k === "results") Object.assign(out, resultsForSaving(v as JobResults));
      else out[k] = v;
    }
    if (job.document !== undefined && !savedUnfinished(job)) {
      out.status = "completed";
      out.progress = 100;
    }
    if (!job.fileKeys) return out;
    const ordered: Obj = {};
    for (const k of job.fileKeys) if (k in out) ordered[k] = out[k];
    return Object.assign(ordered, out);
  });
}

/**
 * Whether two values are written as the same JSON text, without writing
 * either: a value both hold (the page treats a job's lists and records as
 * values, so a change makes new ones) is the same at once, and a difference
 * ends the walk.
 */
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  const x = jsonValue(a, false);
  const y = jsonValue(b, false);
  if (x === y) return true;
  if (typeof x !== "object" || x === null || typeof y !== "object" || y === null) return false;
  if (Array.isArray(x) || Array.isArray(y)) {
    if (!Array.isArray(x) || !Array.isArray(y) || x.length !== y.length) return false;
    for (let i = 0; i < x.length; i++) if (!sameJson(jsonValue(x[i], true), jsonValue(y[i], true))) return false;
    return true;
  }
  const keys = (o: object) => Object.keys(o).filter((k) => jsonValue((o as Obj)[k], false) !== undefined);
  const kx = keys(x);
  const ky = keys(y);
  if (kx.length !== ky.length) return false;
  for (let i = 0; i < kx.length; i++) {
    if (kx[i] !== ky[i] || !sameJson((x as Obj)[kx[i]], (y as Obj)[ky[i]])) return false;
  }
  return true;
}

/** A value as JSON sees it: what `toJSON` gives, null for a number that is not finite, and a value JSON leaves out as undefined (null in a list). */
function jsonValue(v: unknown, inList: boolean): unknown {
  if (typeof v === "object" && v !== null && typeof (v as { toJSON?: unknown }).toJSON === "function")
    v = (v as { toJSON: () => unknown }).toJSON();
  if (v === undefined || typeof v === "function" || typeof v === "symbol") return inList ? null : undefined;
  if (typeof v === "number" && !Number.isFinite(v)) return null;
  return v;
}

/**
 * The jobs as written (`jobsForSaving`), to tell later changes from a saved
 * state with `sameSnapshot`. It holds the jobs' own values, never their
 * text: a large review is not kept twice over.
 */
export type ProjectSnapshot = readonly Obj[];

export function projectSnapshot(jobs: readonly Job[]): ProjectSnapshot {
  return jobsForSaving(jobs);
}

/** Whether two snapshots would be written as the same text. */
export const sameSnapshot = (a: ProjectSnapshot, b: ProjectSnapshot): boolean => sameJson(a, b);

/** Records of a long list written at a time, before the page may draw again. */
const LIST_SLICE = 2000;

/** A value's text from which on the page may draw before the next value is written or read. */
const LARGE_VALUE = 1 << 20;

const nextTask = () => new Promise<void>((r) => setTimeout(r, 0));

/** `JSON.stringify` of a value; a long list a slice at a time, the page drawing between slices. */
async function jsonText(v: unknown): Promise<string> {
  if (!Array.isArray(v) || v.length <= LIST_SLICE) return JSON.stringify(v);
  const parts: string[] = [];
  for (let at = 0; at < v.length; at += LIST_SLICE) {
    parts.push(JSON.stringify(v.slice(at, at + LIST_SLICE)).slice(1, -1));
    await nextTask();
  }
  return `[${parts.join(",")}]`;
}

/** The text of each field value of the entries that JSON writes, by value. */
async function fieldTexts(entries: readonly Obj[], texts = new Map<unknown, string>()): Promise<Map<unknown, string>> {
  for (const entry of entries)
    for (const v of Object.values(entry)) {
      if (jsonValue(v, false) === undefined || texts.has(v)) continue;
      const text = await jsonText(v);
      texts.set(v, text);
      if (text.length >= LARGE_VALUE) await nextTask();
    }
  return texts;
}

/**
 * The file's text: indented by two spaces down to each job's fields, each
 * field's value on its line (`texts` holds them). The same JSON value as
 * indenting every level, without indenting every record of a job's lists,
 * which would double the file of a large review.
 */
function projectFileText(head: Obj, jobs: readonly Obj[], texts: Map<unknown, string>): string {
  const field = (indent: string, k: string, text: string) => `${indent}${JSON.stringify(k)}: ${text}`;
  const job = (entry: Obj) => {
    const fields = Object.entries(entry)
      .filter(([, v]) => texts.has(v))
      .map(([k, v]) => field("      ", k, texts.get(v)!));
    return fields.length === 0 ? "    {}" : `    {\n${fields.join(",\n")}\n    }`;
  };
  const top = Object.entries(head).map(([k, v]) => field("  ", k, JSON.stringify(v)));
  top.push(field("  ", "jobs", jobs.length === 0 ? "[]" : `[\n${jobs.map(job).join(",\n")}\n  ]`));
  return `{\n${top.join(",\n")}\n}`;
}

/** Makes `key` an own field of `record`, as `JSON.parse` does (even "__proto__"). */
function setField(record: Obj, key: string, value: unknown): void {
  Object.defineProperty(record, key, { value, writable: true, enumerable: true, configurable: true });
}

/**
 * One line `indent"key": value`, with its closing comma when another field
 * follows (`last` false) and without when it is the last: its key and value
 * texts, or undefined when the line is not that.
 */
function fieldLine(line: string, indent: string, last: boolean): [string, string] | undefined {
  if (!line.startsWith(indent + '"') || line.endsWith(",") === last) return undefined;
  const m = /^("(?:[^"\\]|\\.)*"): (.*)$/.exec(line.slice(indent.length, last ? undefined : -1));
  return m ? [m[1], m[2]] : undefined;
}

/** Whether the line is `close`, with a comma exactly when `last` is false. */
const closing = (line: string | undefined, close: string, last: boolean) => line === (last ? close : close + ",");
const isClose = (line: string | undefined, close: string) => line === close || line === close + ",";

/**
 * The JSON value of a project file's text, the same as `JSON.parse` gives.
 * A file laid out as this page writes it (`projectFileText`) is read a field
 * at a time, the page drawing after each large one, so that a large project
 * never holds the window for the whole file; any other text is read whole.
 */
export async function parseProjectText(text: string): Promise<unknown> {
  const lines = text.split("\n");
  const end = lines.length - 1;
  const out: Obj = {};
  let ok = end > 0 && lines[0] === "{" && lines[end] === "}";
  try {
    for (let i = 1; ok && i < end; i++) {
      const lastTop = (at: number) => lines[at + 1] === "}";
      if (lines[i] === '  "jobs": [') {
        const jobs: Obj[] = [];
        setField(out, "jobs", jobs);
        for (i++; ok && i < end && !isClose(lines[i], "  ]"); i++) {
          const lastJob = (at: number) => isClose(lines[at + 1], "  ]");
          if (closing(lines[i], "    {}", lastJob(i))) {
            jobs.push({});
            continue;
          }
          if (lines[i] !== "    {") ok = false;
          const job: Obj = {};
          for (i++; ok && i < end && !isClose(lines[i], "    }"); i++) {
            const field = fieldLine(lines[i], "      ", isClose(lines[i + 1], "    }"));
            if (!field) ok = false;
            else {
              setField(job, JSON.parse(field[0]) as string, JSON.parse(field[1]));
              if (field[1].length >= LARGE_VALUE) await nextTask();
            }
          }
          if (ok && !closing(lines[i], "    }", lastJob(i))) ok = false;
          jobs.push(job);
        }
        if (ok && !closing(lines[i], "  ]", lastTop(i))) ok = false;
        continue;
      }
      const field = fieldLine(lines[i], "  ", lastTop(i));
      if (!field) ok = false;
      else setField(out, JSON.parse(field[0]) as string, JSON.parse(field[1]));
    }
  } catch {
    ok = false;
  }
  return ok ? out : JSON.parse(text);
}

const nonEmptyList = (v: unknown) => Array.isArray(v) && v.length > 0;

export function containsSensitiveData(jobs: readonly Job[]): boolean {
  return jobs.some((j) => {
    if (nonEmptyList(j.demaskMapping)) return true;
    const doc = j.document as { pages?: unknown } | undefined;
    if (doc && Array.isArray(doc.pages) && doc.pages.some((p) => isObject(p) && isText(p.text) && p.text !== "")) {
      return true;
    }
    const { regex, gliner, fused } = j.results ?? {};
    if (nonEmptyList(fused?.entities) || nonEmptyList(regex?.entities) || nonEmptyList(gliner?.entities)) return true;
    return isText(j.maskedContent) && j.maskedContent !== "";
  });
}

export function isProtectedEntry(e: Obj): boolean {
  return (
    e.enc === "aes-gcm-v1" &&
    isText(e.original_enc) &&
    e.original_enc !== "" &&
    isText(e.nonce) &&
    e.nonce !== "" &&
    (e.original === undefined || e.original === "")
  );
}

/** Keeps the well-formed mapping entries; counts the dropped ones. */
export function readMappingEntries(value: unknown): { entries: MappingEntry[] | undefined; dropped: number } {
  if (!Array.isArray(value)) return { entries: undefined, dropped: 0 };
  const entries: MappingEntry[] = [];
  let dropped = 0;
  for (const el of value) {
    if (!isObject(el) || !isText(el.replacement) || el.replacement === "") {
      dropped++;
      continue;
    }
    const prot = isProtectedEntry(el);
    const original = isText(el.original) ? el.original : "";
    if (original === "" && !prot) {
      dropped++;
      continue;
    }
    const kept: MappingEntry = { label: isText(el.label) ? el.label : "", original, replacement: el.replacement };
    for (const k of ["page", "start", "end"] as const) {
      const v = el[k];
      if (isFiniteNumber(v)) kept[k] = v;
    }
    // The other texts of the value at some of its places, and which text is at each place.
    if (Array.isArray(el.spellings) && el.spellings.every(isText)) kept.spellings = [...el.spellings];
    if (Array.isArray(el.places) && el.places.every((p) => Number.isInteger(p) && p >= 0)) kept.places = [...el.places];
    if (prot) {
      for (const k of ["original_enc", "nonce", "enc", "spellings_enc", "spellings_nonce"] as const) {
        const v = el[k];
        if (isText(v)) kept[k] = v;
      }
    }
    entries.push(kept);
  }
  return { entries: entries.length > 0 ? entries : undefined, dropped };
}

/** Drops fused entities whose non-empty id was seen earlier; entities without one stay. */
export function dedupeEntities(list: Entity[]): { entities: Entity[]; removed: number } {
  const seen = new Set<string>();
  const entities: Entity[] = [];
  for (const e of list) {
    const id = isObject(e) && isText(e.id) && e.id !== "" ? e.id : undefined;
    if (id !== undefined) {
      if (seen.has(id)) continue;
      seen.add(id);
    }
    entities.push(e);
  }
  return { entities, removed: list.length - entities.length };
}

/** The saved "detection incomplete" warnings of a job: well-formed entries only. */
function readDetectorWarnings(value: unknown): DetectorWarning[] | undefined {
  if (!Array.isArray(value)) return undefined;
  const kept = value
    .filter((w): w is Obj => isObject(w) && (w.detector === "gliner" || w.detector === "slm"))
    .map((w) => ({ detector: w.detector as DetectorWarning["detector"], code: isText(w.code) ? w.code : "" }));
  return kept.length > 0 ? kept : undefined;
}

function projectFileName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || "file";
}

export type NormalizedJob = { job: Job; dedupedEntities: number; droppedMappings: number };

export function normalizeProjectJob(entry: unknown): NormalizedJob | undefined {
  if (!isObject(entry) || !isText(entry.path) || entry.path.trim() === "") return undefined;
  const j: Obj = { ...entry };
  j.fileKeys = Object.keys(entry);
  const results = takeResults(j);
  j.id = newJobId();
  j.path = (entry.path as string).trim();
  j.filename = isText(entry.filename) && entry.filename.trim() !== "" ? entry.filename.trim() : projectFileName(j.path as string);
  j.status = isText(entry.status) && (JOB_STATUSES as readonly string[]).includes(entry.status) ? entry.status : "completed";
  j.progress = isFiniteNumber(entry.progress) ? entry.progress : entry.document !== undefined ? 100 : 0;
  let dedupedEntities = 0;
  if (results?.fused) {
    if (Array.isArray(results.fused.entities)) {
      const r = dedupeEntities(results.fused.entities);
      results.fused.entities = r.entities;
      dedupedEntities = r.removed;
    } else delete results.fused.entities;
  }
  // Only the entry's own keys fill the record; a key of that name in the file is not taken as it.
  if (results) j.results = results;
  else delete j.results;
  const mapping = readMappingEntries(entry.demaskMapping);
  if (mapping.entries) j.demaskMapping = mapping.entries;
  else delete j.demaskMapping;
  for (const k of ["demaskStrategy", "lastExportMode", "lastExportFormat", "maskedExportPath"]) {
    if (!isText(entry[k])) delete j[k];
  }
  for (const k of ["error", "sourceMissing"]) delete j[k];
  if (savedUnfinished(j as Job)) j.error = SAVED_UNFINISHED;
  const warnings = readDetectorWarnings(entry.detectorWarnings);
  if (warnings) j.detectorWarnings = warnings;
  else delete j.detectorWarnings;
  j.sourceTrusted = false;
  return { job: j as Job, dedupedEntities, droppedMappings: mapping.dropped };
}

export type ParsedProject = { jobs: Job[]; warnings: ProjectWarning[]; savedAt?: string };

export function parseProjectFile(text: string): ParsedProject {
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    throw new ProjectParseError("INVALID_JSON");
  }
  return readProjectData(data);
}

/** A project file's JSON value (`parseProjectText`) as jobs and warnings. */
export function readProjectData(data: unknown): ParsedProject {
  if (!isObject(data)) throw new ProjectParseError("INVALID_SHAPE");
  if (isText(data.app) && data.app !== PROJECT_APP) throw new ProjectParseError("WRONG_APP");
  if (!Array.isArray(data.jobs)) throw new ProjectParseError("MISSING_JOBS");
  const warnings: ProjectWarning[] = [];
  if (!isFiniteNumber(data.version)) {
    warnings.push({ code: "migrated_v1", message: "Project had no version field; opened as format v1." });
  } else if (data.version === 1) {
    warnings.push({ code: "migrated_v1", message: "Opened a v1 project; upgraded in memory to the current format." });
  } else if (data.version < PROJECT_OLDEST_VERSION) {
    throw new ProjectParseError("UNSUPPORTED_OLD");
  } else if (data.version > PROJECT_VERSION) {
    throw new ProjectParseError("UNSUPPORTED_NEW");
  }
  const jobs: Job[] = [];
  for (const entry of data.jobs) {
    const n = normalizeProjectJob(entry);
    if (!n) {
      warnings.push({ code: "dropped_invalid_job", message: "Skipped a job entry that was missing a valid path." });
      continue;
    }
    jobs.push(n.job);
    if (n.dedupedEntities > 0) {
      warnings.push({
        code: "deduped_entities",
        message: `Removed ${n.dedupedEntities} duplicate entit(y/ies) from one job.`,
        jobFilename: n.job.filename,
      });
    }
    if (n.droppedMappings > 0) {
      warnings.push({
        code: "dropped_incomplete_demask",
        message: `Skipped ${n.droppedMappings} incomplete demask map entr(y/ies).`,
        jobFilename: n.job.filename,
      });
    }
  }
  if (jobs.length === 0) throw new ProjectParseError("EMPTY_JOBS");
  return { jobs, warnings, savedAt: isText(data.saved_at) ? data.saved_at : undefined };
}

export function projectErrorText(code: string): string {
  const key = `project.errors.${code}`;
  const text = translate(key);
  return text === key ? translate("project.errors.generic") : text;
}

/** Marks each job's source as present or missing; a failing check counts as missing. */
export async function checkProjectSources(jobs: Job[]): Promise<{ jobs: Job[]; warnings: ProjectWarning[] }> {
  const warnings: ProjectWarning[] = [];
  const out: Job[] = [];
  for (const job of jobs) {
    let exists: boolean;
    try {
      exists = (await pathExists(job.path)) === true;
    } catch {
      exists = false;
    }
    if (exists) {
      out.push({ ...job, sourceMissing: false, sourceTrusted: false });
      continue;
    }
    const hasPages = Array.isArray(job.document?.pages) && job.document!.pages.length > 0;
    if (hasPages) {
      // A job written before it finished stays failed: Retry runs it on the stored document.
      out.push({ ...job, sourceMissing: true, sourceTrusted: false, ...(savedUnfinished(job) ? {} : { status: "completed" }) });
      warnings.push({
        code: "source_missing",
        message:
          "The original document could not be found. You can locate it again or continue with the information stored in this project.",
        jobFilename: job.filename,
      });
    } else {
      out.push({
        ...job,
        sourceMissing: true,
        sourceTrusted: false,
        status: "failed",
        error: "Source file unavailable and no extracted content in project.",
        errorKey: "project.sourceUnavailable",
      });
      warnings.push({
        code: "source_unavailable",
        message: "A job has no stored extract and its source file is missing. Re-import the document.",
        jobFilename: job.filename,
      });
    }
  }
  return { jobs: out, warnings };
}

/** `snapshot`: the jobs as written (see `projectSnapshot`), to tell later changes from the saved state. */
export type SavedProject = { path: string; savedAt: string; snapshot: ProjectSnapshot };

/**
 * Entries per call of the mapping protection: a long map goes as several
 * calls at once, which the desktop works on side by side.
 */
const MAPPING_SLICE = 10000;

/** `call` over `entries` a slice at a time, all slices at once; the answers joined in order. */
async function inSlices(
  entries: readonly unknown[],
  call: (slice: readonly unknown[]) => Promise<Record<string, unknown>[]>,
): Promise<Record<string, unknown>[]> {
  const answers: Promise<Record<string, unknown>[]>[] = [];
  for (let at = 0; at < entries.length; at += MAPPING_SLICE) answers.push(call(entries.slice(at, at + MAPPING_SLICE)));
  return (await Promise.all(answers)).flat();
}

/**
 * Puts each non-empty map of the saved jobs in protected form, job after job
 * (entries already protected, from a map that could not be unlocked on open,
 * stay as they are). The first job's map is on its way when this returns.
 */
async function protectMappings(saved: Obj[]): Promise<void> {
  for (const job of saved) {
    const mapping = job.demaskMapping;
    if (!Array.isArray(mapping) || mapping.length === 0) continue;
    const plain = mapping.filter((e) => !isProtectedEntry(e as Obj));
    if (plain.length === 0) continue;
    const protectedPlain = await inSlices(plain, protectDemaskMapping);
    let i = 0;
    job.demaskMapping = mapping.map((e) => (isProtectedEntry(e as Obj) ? e : protectedPlain[i++]));
  }
}

export async function saveProjectFile(jobs: readonly Job[]): Promise<SavedProject | undefined> {
  if (jobs.length === 0) throw new ProjectParseError("NO_JOBS");
  const path = await saveDialog({ defaultPath: PROJECT_DEFAULT_NAME, filters: [PROJECT_FILTER] });
  if (typeof path !== "string" || path === "") return undefined;
  const savedAt = new Date().toISOString();
  const saved = jobsForSaving(jobs);
  const head = {
    version: PROJECT_VERSION,
    saved_at: savedAt,
    app: PROJECT_APP,
    app_version: PROJECT_APP_VERSION,
    contains_sensitive_pii: containsSensitiveData(jobs),
  };
  // The snapshot holds the maps in plain form: taken before they are protected in the entries written.
  const snapshot = projectSnapshot(jobs);
  const protecting = protectMappings(saved);
  // While the desktop protects the maps, the other values are written out.
  const texts = await fieldTexts(saved.map((e) => Object.fromEntries(Object.entries(e).filter(([k]) => k !== "demaskMapping"))));
  await protecting;
  await writeTextFile(path, projectFileText(head, saved, await fieldTexts(saved, texts)));
  return { path, savedAt, snapshot };
}

export type OpenedProject = { jobs: Job[]; warnings: ProjectWarning[]; path: string; savedAt: string };

export async function openProjectFile(): Promise<OpenedProject | undefined> {
  const picked = await openDialog({ multiple: false, filters: [PROJECT_FILTER] });
  if (typeof picked !== "string" || picked === "") return undefined;
  const text = await readTextFile(picked);
  let data: unknown;
  try {
    data = await parseProjectText(text);
  } catch {
    throw new ProjectParseError("INVALID_JSON");
  }
  const parsed = readProjectData(data);
  const warnings = [...parsed.warnings];
  const jobs: Job[] = [];
  for (const job of parsed.jobs) {
    const mapping = job.demaskMapping;
    if (mapping && mapping.some((e) => isProtectedEntry(e as Obj))) {
      try {
        const plain = readMappingEntries(await inSlices(mapping, unprotectDemaskMapping)).entries;
        jobs.push({ ...job, demaskMapping: plain });
      } catch {
        // Keep the protected entries so that a later save loses nothing.
        jobs.push(job);
        warnings.push({ code: "demask_locked", message: translate("project.demaskLocked"), jobFilename: job.filename });
      }
      continue;
    }
    jobs.push(job);
  }
  const checked = await checkProjectSources(jobs);
  return {
    jobs: checked.jobs,
    warnings: [...warnings, ...checked.warnings],
    path: picked,
    savedAt: parsed.savedAt ?? new Date().toISOString(),
  };
}
