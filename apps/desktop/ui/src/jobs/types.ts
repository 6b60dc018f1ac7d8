import { translate } from "../i18n/i18n";
import { localText } from "../i18n/known";

// The page's record of one document from import to masked output.

// Every status a job passes through, in order; the last two end it.
export const JOB_STATUSES = [
  "pending",
  "extracting",
  "ocr",
  "chunking",
  "detecting",
  "detecting_gliner",
  "detecting_slm",
  "fusing",
  "masking",
  "completed",
  "failed",
] as const;

export type JobStatus = (typeof JOB_STATUSES)[number];

export const BUSY_STATUSES: readonly JobStatus[] = JOB_STATUSES.filter((s) => s !== "completed" && s !== "failed");

export function isBusyStatus(status: string): boolean {
  return (BUSY_STATUSES as readonly string[]).includes(status);
}

export type DocumentPage = {
  page_number: number;
  text: string;
  confidence?: number;
  source?: string;
  [key: string]: unknown;
};

export type DocumentRecord = {
  document_id: string;
  metadata?: Record<string, unknown>;
  pages: DocumentPage[];
  [key: string]: unknown;
};

/** An entity as the detectors, fusion and review hand it around (snake-case keys kept). */
export type Entity = {
  id: string;
  label: string;
  text: string;
  start?: number;
  end?: number;
  page?: number;
  confidence?: number;
  source?: string;
  [key: string]: unknown;
};

export type EntitySummary = { id: string; label: string; text: string; page?: number; rule?: string };

export type MappingEntry = Record<string, unknown>;

export type DetectorWarning = { detector: "gliner" | "slm"; code: string };

export type PipelineStage = "ocr" | "chunking" | "pii" | "masking";

export type Job = {
  /** The job's own identity in this session; never saved (a loaded job gets a new one). */
  id: string;
  path: string;
  filename: string;
  status: JobStatus;
  progress: number;
  error?: string;
  /** The catalogue key of `error` when it has one: shown in the language current when shown. */
  errorKey?: string;
  pipelineErrorStage?: PipelineStage;
  detectorWarnings?: DetectorWarning[];
  sourceTrusted?: boolean;
  sourceMissing?: boolean;
  document?: DocumentRecord;
  confidence?: number;
  ocrPage?: number;
  ocrTotal?: number;
  chunks?: Record<string, unknown>[];
  chunkCount?: number;
  chunkStrategy?: string;
  chunkWarnings?: string[];
  regexEntitiesFull?: Entity[];
  regexEntityCount?: number;
  regexByLabel?: Record<string, number>;
  regexEntities?: EntitySummary[];
  glinerEntitiesFull?: Entity[];
  glinerEntityCount?: number;
  glinerByLabel?: Record<string, number>;
  glinerEntities?: EntitySummary[];
  slmNewEntitiesFull?: Entity[];
  slmNewCount?: number;
  slmRejectedCount?: number;
  slmValidatedCount?: number;
  slmSkippedDense?: number;
  slmNewEntities?: EntitySummary[];
  slmRejectedIds?: string[];
  slmValidatedIds?: string[];
  fusedEntitiesFull?: Entity[];
  fusedEntityCount?: number;
  fusedByLabel?: Record<string, number>;
  fusedEntities?: EntitySummary[];
  maskedReady?: boolean;
  maskedContent?: string;
  demaskMapping?: MappingEntry[];
  demaskStrategy?: string;
  lastExportFormat?: string;
  lastExportMode?: string;
  maskedExportPath?: string;
};

/** A patch sets the fields it names; a field set to undefined is removed. */
export type JobPatch = Partial<Job> | ((job: Job) => Partial<Job>);

/** The job under review or export. */
export type ReviewSession = {
  jobId: string;
  document: DocumentRecord | undefined;
  filename: string;
  path: string;
  sourceTrusted: boolean;
  sourceMissing: boolean;
  entities: Entity[];
};

/** Merges a patch into a job; keys whose value is undefined are removed. */
export function applyJobPatch(job: Job, patch: JobPatch): Job {
  const fields = typeof patch === "function" ? patch(job) : patch;
  const next: Record<string, unknown> = { ...job };
  // A new error text drops the key of the old one unless it brings its own.
  if ("error" in fields && !("errorKey" in fields)) delete next.errorKey;
  for (const [k, v] of Object.entries(fields)) {
    if (v === undefined) delete next[k];
    else next[k] = v;
  }
  return next as Job;
}

/** Patches the job of the given id in the list it is handed. */
export function patchJobs(jobs: readonly Job[], id: string, patch: JobPatch): Job[] {
  return jobs.map((j) => (j.id === id ? applyJobPatch(j, patch) : j));
}

let jobCounter = 0;

/** A new job id, unique in this page's session. */
export function newJobId(): string {
  jobCounter += 1;
  const random =
    typeof crypto !== "undefined" && typeof crypto.randomUUID === "function"
      ? crypto.randomUUID()
      : String(Math.random()).slice(2);
  return `job-${jobCounter}-${random}`;
}

/**
 * The name a job's row shows: its file name, followed by "(n)" when earlier
 * jobs in the list (older ones sit further down) have the same path.
 */
export function jobTitle(job: Job, jobs: readonly Job[]): string {
  const same = jobs.filter((j) => j.path === job.path);
  if (same.length < 2) return job.filename;
  const ordinal = same.length - same.findIndex((j) => j.id === job.id);
  return ordinal > 1 ? `${job.filename} (${ordinal})` : job.filename;
}

/** The error of a job in the current language. */
export function jobErrorShown(job: Pick<Job, "error" | "errorKey">): string {
  if (job.errorKey) {
    const text = translate(job.errorKey);
    if (text !== job.errorKey) return text;
  }
  return job.error ? localText(job.error) : "";
}

/** Last component of a path, split at "/" and "\"; the whole path when that is empty. */
export function fileNameOf(path: string): string {
  const parts = path.split(/[\\/]/);
  const last = parts[parts.length - 1];
  return last === "" ? path : last;
}
