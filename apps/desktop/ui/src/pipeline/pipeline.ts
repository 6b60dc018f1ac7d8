// The detection pipeline: one job from its source document to a first masked
// text, one desktop command per step, each step a function below in the
// order they run. Every write is a patch through the update function; a step's
// failure ends the run as a failure written onto the job, never as a throw.
import type { ReplyEnvelope } from "../bridge/commands.gen";
import { detectorError, detectorErrorCode, isDetectorDisabled, toDetectorError, type Detector } from "../bridge/errors";
import { translate } from "../i18n/i18n";
import {
  LATER_RESULTS,
  resultPatch,
  withoutFields,
  type DetectorResult,
  type DetectorWarning,
  type DocumentRecord,
  type Entity,
  type EntitySummary,
  type Job,
  type JobPatch,
  type LanguageModelResult,
  type PipelineStage,
} from "../jobs/types";
import { cleanupTemps, maskingExport } from "../export/api";
import { usableSourcePath } from "../export/masking";
import { roleWordFilter } from "./roleWords";
import {
  chunkDocument,
  detectRegex,
  extractDocument,
  fusionMerge,
  languageModelDetect,
  languageModelSettings,
  spanModelDetect,
  spanModelSettings,
  type Chunk,
} from "./api";

export type UpdateJob = (id: string, patch: JobPatch) => void;

const SHORT_LIST = 40;
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** The catalogue key of a failure's text, when it has one. */
export function jobErrorKey(failure: unknown): string | undefined {
  if (isObject(failure) && typeof failure.error === "string" && "message" in failure) {
    const key = `import.error.${failure.error}`;
    return translate(key) !== key ? key : undefined;
  }
  if (failure instanceof KeyedError) return failure.key;
  return undefined;
}

/** An error whose text is a catalogue key's. */
export class KeyedError extends Error {
  readonly key: string;
  constructor(key: string) {
    super(translate(key));
    this.key = key;
  }
}

/** The text shown for a failed step. */
export function jobErrorText(failure: unknown): string {
  if (isObject(failure) && typeof failure.error === "string" && "message" in failure) {
    const key = `import.error.${failure.error}`;
    const text = translate(key);
    if (text !== key) return text;
    if (typeof failure.message === "string" && failure.message !== "") return failure.message;
    return translate("import.extractFailed");
  }
  if (failure instanceof Error) return failure.message;
  if (isObject(failure) && typeof failure.message === "string") return failure.message;
  return String(failure);
}

function short(list: Entity[], withRule = false): EntitySummary[] {
  return list
    .slice(0, SHORT_LIST)
    .map((e) =>
      withRule
        ? { id: e.id, label: e.label, text: e.text, rule: e.rule, page: e.page }
        : { id: e.id, label: e.label, text: e.text, page: e.page },
    );
}

function meanConfidence(doc: DocumentRecord): number | undefined {
  const values = doc.pages.map((p) => p.confidence).filter((c): c is number => typeof c === "number");
  return values.length > 0 ? values.reduce((a, b) => a + b, 0) / values.length : undefined;
}

const pagesOf = (doc: DocumentRecord) => doc.pages.map((p) => ({ page_number: p.page_number, text: p.text }));
const chunkArgs = (chunks: Chunk[]) =>
  chunks.map((c) => ({ id: c.id, text: c.text, page_start: c.page_start, page_end: c.page_end }));

async function detectorCall<T>(
  detector: Detector,
  call: () => Promise<ReplyEnvelope<T>>,
  defaults: [string, string],
): Promise<T> {
  let reply: ReplyEnvelope<T>;
  try {
    reply = await call();
  } catch (e) {
    throw toDetectorError(detector, e, defaults[0]);
  }
  if (!reply || reply.success === false || !reply.data) {
    throw detectorError(detector, reply?.error?.code, reply?.error?.message, defaults[0], defaults[1]);
  }
  return reply.data;
}

async function enabled(settings: () => Promise<{ enabled: boolean }>, onFailure: boolean): Promise<boolean> {
  try {
    return (await settings())?.enabled === true;
  } catch {
    return onFailure;
  }
}

/** A step that ended the run: the failure and the stage it names. */
class StageFailure {
  constructor(
    readonly failure: unknown,
    readonly stage: PipelineStage,
  ) {}
}

/** Runs a step's work; any failure of it ends the run at the given stage. */
async function atStage<T>(stage: PipelineStage, work: () => Promise<T>): Promise<T> {
  try {
    return await work();
  } catch (e) {
    throw new StageFailure(e, stage);
  }
}

/** One run: the job it moves, its writes, and the detector warnings it collects. */
interface Run {
  job: PipelineJob;
  write: (patch: JobPatch) => void;
  warnings: DetectorWarning[];
  /** Records a detector's failure as a warning, unless the detector is switched off. */
  warn: (detector: Detector, failure: unknown) => void;
}

/** The language model's findings, as fusion takes them. */
interface LanguageModelFindings {
  entities: Entity[];
  rejectedIds: string[];
  validatedIds: string[];
}

/** 1. Start: clear what an earlier run left. */
function start(run: Run) {
  run.write({
    status: "extracting",
    progress: 10,
    maskedReady: false,
    error: undefined,
    pipelineErrorStage: undefined,
    detectorWarnings: undefined,
    maskedContent: undefined,
    demaskMapping: undefined,
    demaskStrategy: undefined,
  });
}

/**
 * 2. Extraction, only from a source the user trusted in this run. A job saved
 * before it finished holds its document, which is used when the source cannot
 * be read in this run (not trusted, or missing).
 */
async function extract({ job, write }: Run): Promise<DocumentRecord> {
  const doc = await atStage("ocr", async () => {
    const stored = job.document;
    if (stored && (job.sourceTrusted !== true || job.sourceMissing === true)) return stored;
    if (job.sourceTrusted !== true) throw new KeyedError("import.sourceUntrustedExtract");
    const extracted: DocumentRecord = await extractDocument(job.path);
    if (!isObject(extracted) || !Array.isArray(extracted.pages)) throw new KeyedError("import.extractFailed");
    return extracted;
  }).catch((e: unknown) => {
    void cleanupTemps(null);
    throw e;
  });
  write({ status: "ocr", progress: 25, document: doc, confidence: meanConfidence(doc) });
  return doc;
}

/** 3. Chunking; a new chunking removes every result of the steps after it. */
async function chunk({ write }: Run, doc: DocumentRecord): Promise<Chunk[]> {
  write({ status: "chunking", progress: 35, error: undefined });
  return atStage("chunking", async () => {
    const reply = await chunkDocument(doc.document_id, pagesOf(doc));
    if (!reply || reply.success === false || !reply.data) {
      throw new Error(`${reply?.error?.code || "CHUNKING_FAILED"}: ${reply?.error?.message || "Chunking failed"}`);
    }
    const chunks = reply.data.chunks ?? [];
    write({
      ...withoutFields(LATER_RESULTS),
      progress: 45,
      chunks,
      chunkCount: chunks.length,
      chunkStrategy: reply.data.strategy_used,
      chunkWarnings: reply.data.warnings,
      maskedReady: false,
    });
    return chunks;
  });
}

/** 4. Rule detection. */
async function detectRules({ write }: Run, doc: DocumentRecord, chunks: Chunk[]): Promise<Entity[]> {
  write({ status: "detecting", progress: 50, error: undefined, detectorWarnings: [] });
  return atStage("pii", async () => {
    const r = await detectRegex(doc.document_id, chunkArgs(chunks));
    if (!isObject(r) || !Array.isArray(r.entities) || !isObject(r.stats)) throw new Error("Rule detection returned no result");
    const summary = short(r.entities, true);
    write(
      resultPatch(
        "regex",
        { entities: r.entities, count: r.stats.entity_count, byLabel: r.stats.by_label, summary },
        { progress: 58 },
      ),
    );
    return r.entities;
  });
}

const emptyFindings: DetectorResult = { entities: [], count: 0, byLabel: {}, summary: [] };

/** 5. Span model, while it is enabled (a failing settings query counts as enabled); a failure is a warning. */
async function detectSpans(run: Run, doc: DocumentRecord, chunks: Chunk[], regexEntities: Entity[]): Promise<Entity[]> {
  const { write, warnings } = run;
  write({ status: "detecting_gliner", progress: 62 });
  if (!(await enabled(spanModelSettings, true))) {
    write(resultPatch("gliner", emptyFindings, { progress: 70 }));
    return [];
  }
  try {
    const data = await detectorCall("gliner", () => spanModelDetect(doc.document_id, chunkArgs(chunks), regexEntities), [
      "GLINER_FAILED",
      "GLiNER detection failed",
    ]);
    if (!Array.isArray(data.entities) || !isObject(data.stats)) throw new Error("GLINER_FAILED: malformed answer");
    const found = {
      entities: data.entities,
      count: data.stats.entity_count,
      byLabel: data.stats.by_label,
      summary: short(data.entities),
    };
    write(resultPatch("gliner", found, { progress: 70 }));
    return data.entities;
  } catch (e) {
    run.warn("gliner", e);
    write(resultPatch("gliner", emptyFindings, { progress: 70, detectorWarnings: [...warnings] }));
    return [];
  }
}

const noLanguageModelFindings: LanguageModelResult = {
  entities: [],
  count: 0,
  summary: [],
  rejectedCount: 0,
  validatedCount: 0,
  skippedDense: 0,
  rejectedIds: [],
  validatedIds: [],
};

/** 6. Language model, only while it is enabled (a failing settings query counts as disabled); a failure is a warning. */
async function detectMissed(
  run: Run,
  doc: DocumentRecord,
  chunks: Chunk[],
  regexEntities: Entity[],
  glinerEntities: Entity[],
): Promise<LanguageModelFindings> {
  const { write, warnings } = run;
  const none: LanguageModelFindings = { entities: [], rejectedIds: [], validatedIds: [] };
  write({ status: "detecting_slm", progress: 74 });
  if (!(await enabled(languageModelSettings, false))) {
    write(resultPatch("slm", noLanguageModelFindings, { progress: 82 }));
    return none;
  }
  try {
    const data = await detectorCall(
      "slm",
      () => languageModelDetect(doc.document_id, chunkArgs(chunks), regexEntities, glinerEntities),
      ["SLM_FAILED", "SLM detection failed"],
    );
    if (!Array.isArray(data.new_entities) || !isObject(data.stats)) throw new Error("SLM_FAILED: malformed answer");
    const findings: LanguageModelFindings = {
      entities: data.new_entities,
      rejectedIds: (data.rejected_entities ?? []).map((e) => e.entity_id),
      validatedIds: (data.validated_entities ?? []).map((e) => e.entity_id),
    };
    const result: LanguageModelResult = {
      entities: findings.entities,
      count: data.stats.new_count,
      summary: short(findings.entities),
      rejectedCount: data.stats.rejected_count,
      validatedCount: data.stats.validated_count,
      skippedDense: data.stats.skipped_dense ?? 0,
      rejectedIds: findings.rejectedIds,
      validatedIds: findings.validatedIds,
    };
    write(resultPatch("slm", result, { progress: 82, detectorWarnings: [...warnings] }));
    return findings;
  } catch (e) {
    run.warn("slm", e);
    write(resultPatch("slm", noLanguageModelFindings, { progress: 82, detectorWarnings: [...warnings] }));
    return none;
  }
}

/**
 * Fusion has no code of its own for an empty merge: a refusal whose words say
 * "no entities" or "empty" (in any case) is an empty result, not a failure.
 */
const isEmptyMergeRefusal = (failure: unknown) => {
  const text = jobErrorText(failure).toLowerCase();
  return text.includes("no entities") || text.includes("empty");
};

/** 7. Fusion and the role-word filter; with nothing found no merge is asked for. */
async function fuse(
  { write }: Run,
  doc: DocumentRecord,
  regexEntities: Entity[],
  glinerEntities: Entity[],
  slm: LanguageModelFindings,
): Promise<Entity[]> {
  write({ status: "fusing", progress: 86 });
  const nothingFound = regexEntities.length === 0 && glinerEntities.length === 0 && slm.entities.length === 0;
  const fused = nothingFound
    ? []
    : await atStage("pii", async () => {
        try {
          const reply = await fusionMerge({
            documentId: doc.document_id,
            regexEntities,
            glinerEntities,
            slmNewEntities: slm.entities,
            slmRejectedIds: slm.rejectedIds,
            slmValidatedIds: slm.validatedIds,
          });
          if (!reply || reply.success === false || !reply.data) throw new Error(reply?.error?.message || "Fusion merge failed");
          return roleWordFilter(reply.data.entities ?? []);
        } catch (e) {
          if (isEmptyMergeRefusal(e)) return [];
          throw e;
        }
      });
  const byLabel: Record<string, number> = {};
  for (const e of fused) byLabel[e.label] = (byLabel[e.label] ?? 0) + 1;
  write(resultPatch("fused", { entities: fused, count: fused.length, byLabel, summary: short(fused) }, { progress: 90 }));
  return fused;
}

/** 8. Plain-text masking of every fused entity, with the configured defaults. */
async function mask({ job, write, warnings }: Run, doc: DocumentRecord, fused: Entity[]): Promise<void> {
  write({ status: "masking", progress: 94, error: undefined });
  const result = await atStage("masking", () =>
    maskingExport("txt", {
      documentId: doc.document_id,
      filename: job.filename,
      pages: pagesOf(doc),
      entities: fused,
      sourcePath: usableSourcePath(job),
    }),
  );
  const mapping = result.mapping && result.mapping.length > 0 ? result.mapping : undefined;
  const strategy = result.report?.strategy ? result.report.strategy : undefined;
  write({
    status: "completed",
    progress: 100,
    maskedReady: true,
    maskedContent: result.content ?? "",
    demaskMapping: mapping,
    demaskStrategy: strategy,
    pipelineErrorStage: undefined,
    error: undefined,
    detectorWarnings: [...warnings],
  });
}

/** What a run reads of its job. */
export type PipelineJob = Pick<Job, "id" | "path" | "filename" | "sourceTrusted" | "sourceMissing" | "document">;

/**
 * Runs every step for the job; true when it ended "completed", false when it
 * ended "failed" (the failure and its stage written onto the job).
 */
export async function runDetectionPipeline(job: PipelineJob, updateJob: UpdateJob): Promise<boolean> {
  const write = (patch: JobPatch) => updateJob(job.id, patch);
  const warnings: DetectorWarning[] = [];
  const warn = (detector: Detector, failure: unknown) => {
    if (!isDetectorDisabled(failure)) warnings.push({ detector, code: detectorErrorCode(failure) });
  };
  const run: Run = { job, write, warnings, warn };
  try {
    start(run);
    const doc = await extract(run);
    const chunks = await chunk(run, doc);
    const regexEntities = await detectRules(run, doc, chunks);
    const glinerEntities = await detectSpans(run, doc, chunks, regexEntities);
    const slm = await detectMissed(run, doc, chunks, regexEntities, glinerEntities);
    const fused = await fuse(run, doc, regexEntities, glinerEntities, slm);
    await mask(run, doc, fused);
    return true;
  } catch (e) {
    // Every step turns its own failures into a StageFailure; anything else is
    // a fault of the update function itself, which could not record it either.
    if (!(e instanceof StageFailure)) throw e;
    write({ status: "failed", error: jobErrorText(e.failure), errorKey: jobErrorKey(e.failure), pipelineErrorStage: e.stage });
    return false;
  }
}

// ---- extraction events ----

export type ProgressEvent = {
  filename?: string;
  stage?: string;
  progress?: number;
  current_page?: number;
  total_pages?: number;
  error?: string;
  [key: string]: unknown;
};

export type ExtractionEventName = "document_loading" | "document_extracting" | "document_completed" | "document_failed";

/**
 * A job matches an event when its path equals the event's file name or ends
 * with a path separator followed by it; a bare suffix ("xa.txt" for "a.txt")
 * is another file.
 */
export function jobMatchesEvent(job: Job, filename: string): boolean {
  if (job.path === filename) return true;
  return job.path.endsWith(`/${filename}`) || job.path.endsWith(`\\${filename}`);
}

const OCR_STAGES = new Set(["ocr_processing", "preprocessing", "finalizing"]);

/** Progress of the extraction step: within 10..24, page by page when pages are known. */
export function extractionProgress(event: ProgressEvent): number {
  const page = event.current_page;
  const total = event.total_pages;
  let fraction: number;
  if (typeof page === "number" && typeof total === "number" && total > 0) fraction = page / total;
  else fraction = typeof event.progress === "number" ? event.progress / 100 : 0;
  fraction = Math.min(1, Math.max(0, fraction));
  return 10 + Math.round(fraction * 14);
}

/**
 * The list after one extraction event for the job being extracted (one at a
 * time, named by its id); the same list when that job does not match the
 * event's file.
 */
export function applyExtractionEvent(jobs: Job[], name: ExtractionEventName, event: ProgressEvent, extractingId: string): Job[] {
  const filename = typeof event?.filename === "string" ? event.filename : "";
  if (filename === "") return jobs;
  let changed = false;
  const next = jobs.map((job) => {
    if (job.id !== extractingId || !jobMatchesEvent(job, filename)) return job;
    changed = true;
    const progress = typeof event.progress === "number" ? event.progress : job.progress;
    if (name === "document_failed") {
      return {
        ...job,
        status: "failed" as const,
        progress,
        error: typeof event.error === "string" && event.error !== "" ? event.error : translate("import.extractFailed"),
        errorKey: typeof event.error === "string" && event.error !== "" ? undefined : "import.extractFailed",
        pipelineErrorStage: "ocr" as const,
      };
    }
    const pages = { ocrPage: event.current_page, ocrTotal: event.total_pages };
    if (name === "document_completed") {
      return { ...job, progress: Math.max(job.progress ?? 0, progress ?? 0), ...pages };
    }
    return {
      ...job,
      status: OCR_STAGES.has(String(event.stage)) ? ("ocr" as const) : ("extracting" as const),
      progress: extractionProgress(event),
      ...pages,
    };
  });
  return changed ? next : jobs;
}
