// What the job list and the progress card show for a job: derived on every
// render from the job itself.
import { translate } from "../i18n/i18n";
import { isBusyStatus, jobErrorShown, type Job } from "../jobs/types";

export type StageId = "ocr" | "chunking" | "pii" | "masking" | "output";
export type StageState = "pending" | "active" | "done" | "done-warn" | "failed";

export const pipelineStages: readonly { id: StageId; labelKey: string; mark: string }[] = [
  { id: "ocr", labelKey: "pipeline.ocr", mark: "①" },
  { id: "chunking", labelKey: "pipeline.chunking", mark: "②" },
  { id: "pii", labelKey: "pipeline.pii", mark: "③" },
  { id: "masking", labelKey: "pipeline.masking", mark: "④" },
  { id: "output", labelKey: "pipeline.output", mark: "⑤" },
];

export const isJobReady = (job: Job) => job.maskedReady === true && job.status === "completed";

/** The most findings one rule-detection call returns: a call that gives exactly this many stopped there. */
export const REGEX_CALL_LIMIT = 50000;

/** Whether the job's rule detection stopped at its limit, so that the rest of the document may hold more. */
export function regexCapped(job: Pick<Job, "results">): boolean {
  const regex = job.results?.regex;
  const found = Array.isArray(regex?.entities) ? regex.entities.length : regex?.count;
  return found === REGEX_CALL_LIMIT;
}
const warned = (job: Job) => (job.detectorWarnings?.length ?? 0) > 0;

export function jobStatusKind(job: Job): "failed" | "busy" | "warn" | "ready" | "idle" {
  if (job.status === "failed") return "failed";
  if (isBusyStatus(job.status)) return "busy";
  if (isJobReady(job) && warned(job)) return "warn";
  if (isJobReady(job)) return "ready";
  return "idle";
}

export function stageState(job: Job, stage: StageId): StageState {
  const failedAt = (s: string) => job.status === "failed" && job.pipelineErrorStage === s;
  const hasDoc = job.document !== undefined;
  const hasChunks = typeof job.chunkCount === "number";
  const hasFused = typeof job.results?.fused?.count === "number";
  const masked = job.maskedReady === true;
  switch (stage) {
    case "ocr":
      if (failedAt("ocr")) return "failed";
      if (hasDoc) return "done";
      if (["extracting", "ocr", "pending"].includes(job.status)) return "active";
      return "pending";
    case "chunking":
      if (failedAt("chunking")) return "failed";
      if (job.status === "chunking") return "active";
      if (hasDoc && hasChunks) return "done";
      return "pending";
    case "pii":
      if (failedAt("pii")) return "failed";
      if (["detecting", "detecting_gliner", "detecting_slm", "fusing"].includes(job.status)) return "active";
      if (hasChunks && hasFused && warned(job)) return "done-warn";
      if (hasChunks && hasFused) return "done";
      return "pending";
    case "masking":
      if (failedAt("masking")) return "failed";
      if (job.status === "masking") return "active";
      if (hasFused && masked) return "done";
      return "pending";
    case "output":
      if (job.status === "failed" && masked) return "failed";
      if (masked && job.status === "completed") return "done";
      return "pending";
  }
}

/** The label of a job's status in the list. */
export function jobStatusLabel(job: Job): string {
  const pages = typeof job.ocrPage === "number" && typeof job.ocrTotal === "number";
  switch (job.status) {
    case "extracting":
      return pages
        ? translate("import.status.extractPage", { page: job.ocrPage!, total: job.ocrTotal! })
        : translate("import.status.extracting");
    case "ocr":
      return pages
        ? translate("import.status.ocrPage", { page: job.ocrPage!, total: job.ocrTotal! })
        : translate("import.status.ocr");
    case "chunking":
      return translate("import.status.chunking");
    case "detecting":
      return translate("import.status.regex");
    case "detecting_gliner":
      return translate("import.status.gliner");
    case "detecting_slm":
      return translate("import.status.slm");
    case "fusing":
      return translate("import.status.fusing");
    case "masking":
      return translate("import.status.masking");
    case "completed":
      return translate(job.maskedReady ? "import.status.ready" : "import.status.completed");
    case "pending":
      return translate("import.status.pending");
    case "failed":
      return translate("import.status.failed");
    default:
      return job.status;
  }
}

export function compactSummary(job: Job): string | undefined {
  if (job.status === "failed" && job.error) return `✖ ${jobErrorShown(job)}`;
  if (!isJobReady(job)) return undefined;
  const count = job.results?.fused?.count ?? 0;
  return translate(warned(job) ? "pipeline.compactIncomplete" : "pipeline.compactReady", { count });
}

export function statusLines(job: Job): string[] {
  const lines: string[] = [];
  if (job.document !== undefined) lines.push(translate("pipeline.ocrDone"));
  if (typeof job.chunkCount === "number") lines.push(translate("pipeline.chunks", { count: job.chunkCount }));
  const fused = job.results?.fused?.count;
  if (typeof fused === "number") lines.push(translate("pipeline.entities", { count: fused }));
  if (regexCapped(job)) lines.push(translate("pipeline.regexCapped"));
  if (warned(job)) {
    for (const w of job.detectorWarnings!) {
      lines.push(translate(w.detector === "gliner" ? "pipeline.detectorWarnGliner" : "pipeline.detectorWarnSlm"));
    }
    lines.push(translate("pipeline.partialPii"));
  }
  if (job.maskedReady) lines.push(translate("pipeline.masked"));
  if (isJobReady(job) && !warned(job)) lines.push(translate("pipeline.ready"));
  if (job.status === "failed" && job.error) lines.push(`✖ ${jobErrorShown(job)}`);
  if (isBusyStatus(job.status) && job.status !== "pending") lines.push(jobStatusLabel(job));
  return lines;
}

/**
 * The batch line. A completed job counts as ready whether or not its masked
 * text is current (a review edit clears it), so the parts add up to the total.
 */
export function batchSummaryText(jobs: Job[]): string {
  return translate("import.batchSummary", {
    total: jobs.length,
    ready: jobs.filter((j) => j.status === "completed").length,
    running: jobs.filter((j) => isBusyStatus(j.status)).length,
    failed: jobs.filter((j) => j.status === "failed").length,
  });
}

/** At most 48 characters: a longer text keeps 47 and gets "…". */
export function shortText(text: string, max = 48): string {
  const chars = Array.from(text ?? "");
  return chars.length > max ? `${chars.slice(0, max - 1).join("")}…` : (text ?? "");
}

/** Page text for the preview: over 800 characters it is cut, trailing space removed, "…" added. */
export function cutPageText(text: string, max = 800): { text: string; cut: boolean } {
  if (text.length <= max) return { text, cut: false };
  return { text: `${text.slice(0, max).trimEnd()}…`, cut: true };
}
