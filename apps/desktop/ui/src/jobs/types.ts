import { translate } from "../i18n/i18n";
import { localText } from "../i18n/known";
import type {
  DetectedEntity,
  Document,
  DocumentPage as WireDocumentPage,
  EngineChunk,
  MaskMappingEntry,
} from "../bridge/commands.gen";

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

/** One page of a document, as extraction gives it. */
export type DocumentPage = WireDocumentPage;

/** A document, as extraction gives it; one opened from a project may hold any part of its metadata. */
export type DocumentRecord = Omit<Document, "metadata"> & { metadata?: Partial<Document["metadata"]> };

/**
 * An entity as the detectors, fusion and review hand it around (snake-case
 * keys kept), with the fields review adds: `status` (fusion's answer may carry
 * one already), `history`, `provenance`, and `members` of a merge. Keys an
 * engine adds beyond these travel along untouched in the record itself; code
 * reads only the ones named here.
 */
export type Entity = DetectedEntity & {
  history?: HistoryEntry[];
  provenance?: unknown;
  /**
   * Set by a merge whose text is not one stretch of the page (entities on two
   * pages, or one without a span): the merged entities' own texts and spans,
   * each masked on its own.
   */
  members?: MergeMember[];
};

/** One review decision or edit on an entity, oldest first in its `history`. */
export interface HistoryEntry {
  action: string;
  at: string;
  detail: Record<string, unknown>;
}

/** One entity a merge took in, as it stood in the page. */
export interface MergeMember {
  text: string;
  start: number | null;
  end: number | null;
  page: number | null;
  label: string;
}

export type EntitySummary = Pick<Entity, "id" | "label" | "text" | "page" | "rule">;

/**
 * One entry of a demasking map, as masking answers it. `spellings` and
 * `places` are there when the places of one replacement do not all hold the
 * text of `original` (a value written once whole and once broken over a
 * line): `places` names, per place of the replacement in document order, 0
 * for `original` or k for `spellings[k - 1]`.
 */
export type MappingEntry = MaskMappingEntry & Partial<SealedOriginal>;

/**
 * The sealed form of an entry's original (and of its other spellings, whose
 * texts are then empty): kept as it is from a project whose map could not be
 * unlocked (its `original` then empty), so that a later save loses nothing.
 */
export type SealedOriginal = {
  original_enc: string;
  nonce: string;
  enc: string;
  spellings_enc?: string;
  spellings_nonce?: string;
};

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
  chunks?: EngineChunk[];
  chunkCount?: number;
  chunkStrategy?: string;
  chunkWarnings?: string[];
  /** Each step's findings, from the detectors to their fusion. */
  results?: JobResults;
  maskedReady?: boolean;
  maskedContent?: string;
  demaskMapping?: MappingEntry[];
  demaskStrategy?: string;
  lastExportFormat?: string;
  lastExportMode?: string;
  maskedExportPath?: string;
  /** The key order of the project entry this job was opened from, kept so that saving writes it back as it was; never saved. */
  fileKeys?: readonly string[];
};

/** The steps whose findings a job keeps: the three detectors, then their fusion. */
export const RESULT_STEPS = ["regex", "gliner", "slm", "fused"] as const;
export type ResultStep = (typeof RESULT_STEPS)[number];

/** One step's findings; a job opened from a project may hold any part of them. */
export type DetectorResult = {
  /** Every entity the step gave (for the language model: the ones it added). */
  entities?: Entity[];
  count?: number;
  byLabel?: Record<string, number>;
  /** The first entities, as the job's details list them. */
  summary?: EntitySummary[];
};

/** The language model's findings: the entities it added and its verdicts on the others. */
export type LanguageModelResult = Omit<DetectorResult, "byLabel"> & {
  rejectedCount?: number;
  validatedCount?: number;
  skippedDense?: number;
  rejectedIds?: string[];
  validatedIds?: string[];
};

export type JobResults = {
  regex?: DetectorResult;
  gliner?: DetectorResult;
  slm?: LanguageModelResult;
  fused?: DetectorResult;
};

/** The findings with one step's replaced. */
export function withResult<S extends ResultStep>(results: JobResults | undefined, step: S, result: JobResults[S]): JobResults {
  return { ...results, [step]: result };
}

/** A patch that sets one step's findings (with the other fields given), keeping the other steps'. */
export function resultPatch<S extends ResultStep>(step: S, result: JobResults[S], fields: Partial<Job> = {}): JobPatch {
  return (job) => ({ ...fields, results: withResult(job.results, step, result) });
}

/** The fused entities of a job: what review starts from. */
export function fusedEntitiesOf(job: Pick<Job, "results">): Entity[] {
  return job.results?.fused?.entities ?? [];
}

/** What the steps after chunking leave on a job: removed when a run chunks anew. */
export const LATER_RESULTS = [
  "results",
  "maskedContent",
  "demaskMapping",
  "demaskStrategy",
  "lastExportFormat",
] as const satisfies readonly (keyof Job)[];

/** Everything a run leaves on a job: removed when it runs again. */
export const RUN_RESULTS = [
  "error",
  "pipelineErrorStage",
  "document",
  "confidence",
  "ocrPage",
  "ocrTotal",
  "chunks",
  "chunkCount",
  "chunkStrategy",
  "chunkWarnings",
  ...LATER_RESULTS,
  "detectorWarnings",
] as const satisfies readonly (keyof Job)[];

/** A patch that removes the given fields. */
export function withoutFields(keys: readonly (keyof Job)[]): Partial<Job> {
  return Object.fromEntries(keys.map((k) => [k, undefined])) as Partial<Job>;
}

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
