// The page's record of one document from import to masked output.

export type JobStatus =
  | "pending"
  | "extracting"
  | "ocr"
  | "chunking"
  | "detecting"
  | "detecting_gliner"
  | "detecting_slm"
  | "fusing"
  | "masking"
  | "completed"
  | "failed";

export const BUSY_STATUSES: readonly JobStatus[] = [
  "pending",
  "extracting",
  "ocr",
  "chunking",
  "detecting",
  "detecting_gliner",
  "detecting_slm",
  "fusing",
  "masking",
];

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
  path: string;
  filename: string;
  status: JobStatus;
  progress: number;
  error?: string;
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
  for (const [k, v] of Object.entries(fields)) {
    if (v === undefined) delete next[k];
    else next[k] = v;
  }
  return next as Job;
}

/** Patches every job of the given path in the list it is handed. */
export function patchJobs(jobs: readonly Job[], path: string, patch: JobPatch): Job[] {
  return jobs.map((j) => (j.path === path ? applyJobPatch(j, patch) : j));
}

/** Last component of a path, split at "/" and "\"; the whole path when that is empty. */
export function fileNameOf(path: string): string {
  const parts = path.split(/[\\/]/);
  const last = parts[parts.length - 1];
  return last === "" ? path : last;
}
