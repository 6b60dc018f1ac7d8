// The detection pipeline: one job from its source document to a first masked
// text, one desktop command per step. Every write is a patch through the
// update function; nothing here throws.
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
  type LanguageModelData,
  type SpanModelData,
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
        ? { id: e.id, label: e.label, text: e.text, rule: e.rule as string | undefined, page: e.page }
        : { id: e.id, label: e.label, text: e.text, page: e.page },
    );
}

function meanConfidence(doc: DocumentRecord): number | undefined {
  const values = (doc.pages ?? []).map((p) => p.confidence).filter((c): c is number => typeof c === "number");
  return values.length > 0 ? values.reduce((a, b) => a + b, 0) / values.length : undefined;
}

const pagesOf = (doc: DocumentRecord) => (doc.pages ?? []).map((p) => ({ page_number: p.page_number, text: p.text }));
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

async function enabled(settings: () => Promise<{ enabled?: unknown }>, onFailure: boolean): Promise<boolean> {
  try {
    const c = await settings();
    return c?.enabled === true;
  } catch {
    return onFailure;
  }
}

/**
 * `job.document`: the document the job already holds (a job saved before it
 * finished); it is used instead of extracting when the source cannot be read
 * in this run (not trusted, or missing).
 */
export async function runDetectionPipeline(
  job: Pick<Job, "id" | "path" | "filename" | "sourceTrusted" | "sourceMissing" | "document">,
  updateJob: UpdateJob,
): Promise<boolean> {
  const write = (patch: JobPatch) => updateJob(job.id, patch);
  const fail = (failure: unknown, stage: Job["pipelineErrorStage"]) => {
    write({ status: "failed", error: jobErrorText(failure), errorKey: jobErrorKey(failure), pipelineErrorStage: stage });
    return false;
  };

  // 1. Start: clear what an earlier run left.
  write({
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

  // 2. Extraction, only from a source the user trusted in this run.
  let doc: DocumentRecord;
  const stored = job.document;
  try {
    if (stored && (job.sourceTrusted !== true || job.sourceMissing === true)) doc = stored;
    else {
      if (job.sourceTrusted !== true) throw new KeyedError("import.sourceUntrustedExtract");
      doc = await extractDocument(job.path);
    }
    if (!isObject(doc) || !Array.isArray(doc.pages)) throw new KeyedError("import.extractFailed");
  } catch (e) {
    void cleanupTemps(null);
    return fail(e, "ocr");
  }
  write({ status: "ocr", progress: 25, document: doc, confidence: meanConfidence(doc) });

  // 3. Chunking.
  write({ status: "chunking", progress: 35, error: undefined });
  let chunks: Chunk[];
  try {
    const reply = await chunkDocument(doc.document_id, pagesOf(doc));
    if (!reply || reply.success === false || !reply.data) {
      throw new Error(`${reply?.error?.code || "CHUNKING_FAILED"}: ${reply?.error?.message || "Chunking failed"}`);
    }
    chunks = Array.isArray(reply.data.chunks) ? reply.data.chunks : [];
    write({
      ...withoutFields(LATER_RESULTS),
      progress: 45,
      chunks,
      chunkCount: chunks.length,
      chunkStrategy: reply.data.strategy_used,
      chunkWarnings: reply.data.warnings,
      maskedReady: false,
    });
  } catch (e) {
    return fail(e, "chunking");
  }

  // 4. Rule detection.
  let regexEntities: Entity[] = [];
  let glinerEntities: Entity[] = [];
  let slmNew: Entity[] = [];
  let rejectedIds: string[] = [];
  let validatedIds: string[] = [];
  const warnings: DetectorWarning[] = [];
  write({ status: "detecting", progress: 50, error: undefined, detectorWarnings: [] });
  try {
    const r = await detectRegex(doc.document_id, chunkArgs(chunks));
    if (!isObject(r) || !Array.isArray(r.entities) || !isObject(r.stats)) throw new Error("Rule detection returned no result");
    regexEntities = r.entities;
    write(
      resultPatch(
        "regex",
        {
          entities: regexEntities,
          count: r.stats.entity_count,
          byLabel: r.stats.by_label,
          summary: short(regexEntities, true),
        },
        { progress: 58 },
      ),
    );
  } catch (e) {
    return fail(e, "pii");
  }

  const warn = (detector: Detector, e: unknown) => {
    if (!isDetectorDisabled(e)) warnings.push({ detector, code: detectorErrorCode(e) });
  };

  // 5. Span model (a failing settings query counts as enabled).
  write({ status: "detecting_gliner", progress: 62 });
  const emptyGliner: DetectorResult = { entities: [], count: 0, byLabel: {}, summary: [] };
  if (!(await enabled(spanModelSettings, true))) {
    write(resultPatch("gliner", emptyGliner, { progress: 70 }));
  } else {
    try {
      const data = await detectorCall<SpanModelData>(
        "gliner",
        () => spanModelDetect(doc.document_id, chunkArgs(chunks), regexEntities),
        ["GLINER_FAILED", "GLiNER detection failed"],
      );
      if (!Array.isArray(data.entities) || !isObject(data.stats)) throw new Error("GLINER_FAILED: malformed answer");
      glinerEntities = data.entities;
      write(
        resultPatch(
          "gliner",
          {
            entities: glinerEntities,
            count: data.stats.entity_count,
            byLabel: data.stats.by_label,
            summary: short(glinerEntities),
          },
          { progress: 70 },
        ),
      );
    } catch (e) {
      warn("gliner", e);
      glinerEntities = [];
      write(resultPatch("gliner", emptyGliner, { progress: 70, detectorWarnings: [...warnings] }));
    }
  }

  // 6. Language model (a failing settings query counts as disabled).
  write({ status: "detecting_slm", progress: 74 });
  const emptySlm: LanguageModelResult = {
    entities: [],
    count: 0,
    summary: [],
    rejectedCount: 0,
    validatedCount: 0,
    skippedDense: 0,
    rejectedIds: [],
    validatedIds: [],
  };
  if (!(await enabled(languageModelSettings, false))) {
    write(resultPatch("slm", emptySlm, { progress: 82 }));
  } else {
    try {
      const data = await detectorCall<LanguageModelData>(
        "slm",
        () => languageModelDetect(doc.document_id, chunkArgs(chunks), regexEntities, glinerEntities),
        ["SLM_FAILED", "SLM detection failed"],
      );
      if (!Array.isArray(data.new_entities) || !isObject(data.stats)) throw new Error("SLM_FAILED: malformed answer");
      slmNew = data.new_entities;
      rejectedIds = (data.rejected_entities ?? []).map((e) => e.entity_id);
      validatedIds = (data.validated_entities ?? []).map((e) => e.entity_id);
      write(
        resultPatch(
          "slm",
          {
            entities: slmNew,
            count: data.stats.new_count,
            summary: short(slmNew),
            rejectedCount: data.stats.rejected_count,
            validatedCount: data.stats.validated_count,
            skippedDense: data.stats.skipped_dense ?? 0,
            rejectedIds,
            validatedIds,
          },
          { progress: 82, detectorWarnings: [...warnings] },
        ),
      );
    } catch (e) {
      warn("slm", e);
      slmNew = [];
      rejectedIds = [];
      validatedIds = [];
      write(resultPatch("slm", emptySlm, { progress: 82, detectorWarnings: [...warnings] }));
    }
  }

  // 7. Fusion and the role-word filter.
  write({ status: "fusing", progress: 86 });
  let fused: Entity[] = [];
  const emptyFused = resultPatch("fused", { entities: [], count: 0, byLabel: {}, summary: [] }, { progress: 90 });
  if (regexEntities.length === 0 && glinerEntities.length === 0 && slmNew.length === 0) {
    write(emptyFused);
  } else {
    try {
      const reply = await fusionMerge({
        documentId: doc.document_id,
        regexEntities,
        glinerEntities,
        slmNewEntities: slmNew,
        slmRejectedIds: rejectedIds,
        slmValidatedIds: validatedIds,
      });
      if (!reply || reply.success === false || !reply.data) throw new Error(reply?.error?.message || "Fusion merge failed");
      fused = roleWordFilter(Array.isArray(reply.data.entities) ? reply.data.entities : []);
      const byLabel: Record<string, number> = {};
      for (const e of fused) byLabel[e.label] = (byLabel[e.label] ?? 0) + 1;
      write(resultPatch("fused", { entities: fused, count: fused.length, byLabel, summary: short(fused) }, { progress: 90 }));
    } catch (e) {
      const text = jobErrorText(e).toLowerCase();
      if (!(text.includes("no entities") || text.includes("empty"))) return fail(e, "pii");
      fused = [];
      write(emptyFused);
    }
  }

  // 8. Plain-text masking of every fused entity, with the configured defaults.
  write({ status: "masking", progress: 94, error: undefined });
  try {
    const result = await maskingExport("txt", {
      documentId: doc.document_id,
      filename: job.filename,
      pages: pagesOf(doc),
      entities: fused,
      sourcePath: usableSourcePath(job),
    });
    const mapping = Array.isArray(result.mapping) && result.mapping.length > 0 ? result.mapping : undefined;
    const strategy =
      typeof result.report?.strategy === "string" && result.report.strategy !== "" ? result.report.strategy : undefined;
    write({
      status: "completed",
      progress: 100,
      maskedReady: true,
      maskedContent: typeof result.content === "string" ? result.content : "",
      demaskMapping: mapping as Job["demaskMapping"],
      demaskStrategy: strategy,
      pipelineErrorStage: undefined,
      error: undefined,
      detectorWarnings: [...warnings],
    });
    return true;
  } catch (e) {
    return fail(e, "masking");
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
