import { beforeAll, describe, expect, it } from "vitest";
import { buildCatalogues } from "../i18n/catalogues";
import { applyLocale, setCatalogues } from "../i18n/i18n";
import type { Job } from "../jobs/types";
import {
  batchSummaryText,
  compactSummary,
  cutPageText,
  jobStatusKind,
  jobStatusLabel,
  pipelineStages,
  regexCapped,
  shortText,
  stageState,
  statusLines,
} from "./jobView";

beforeAll(() => {
  const { ar, en } = buildCatalogues();
  setCatalogues(ar, en);
  applyLocale("en");
});

const doc = { document_id: "d", pages: [{ page_number: 1, text: "x" }] };
const j = (over: Partial<Job>): Job => ({ id: "j", path: "/a", filename: "a", status: "pending", progress: 0, ...over });
const stages = (job: Job) => pipelineStages.map((s) => stageState(job, s.id)).join(" ");
const ready = (over: Partial<Job> = {}) =>
  j({
    status: "completed",
    progress: 100,
    document: doc,
    chunkCount: 2,
    results: { fused: { count: 3 } },
    maskedReady: true,
    detectorWarnings: [],
    ...over,
  });

describe("job card", () => {
  it.each<[string, Job, string]>([
    ["queued", j({}), "active pending pending pending pending"],
    [
      "failed at chunking",
      j({ status: "failed", pipelineErrorStage: "chunking", document: doc, error: "CHUNKING_FAILED: x" }),
      "done failed pending pending pending",
    ],
    [
      "failed at fusion",
      j({ status: "failed", pipelineErrorStage: "pii", document: doc, chunkCount: 2 }),
      "done done failed pending pending",
    ],
    ["detecting", j({ status: "detecting", document: doc, chunkCount: 2 }), "done done active pending pending"],
    ["ready", ready(), "done done done done done"],
    [
      "ready with a warning",
      ready({ detectorWarnings: [{ detector: "gliner", code: "MODEL_NOT_FOUND" }] }),
      "done done done-warn done done",
    ],
    ["failed after masking", ready({ status: "failed", pipelineErrorStage: "masking" }), "done done done failed failed"],
  ])("stages of a %s job", (_n, job, expected) => {
    expect(stages(job)).toBe(expected);
  });

  it("summarises and lists a job failed at chunking", () => {
    const job = j({ status: "failed", pipelineErrorStage: "chunking", document: doc, error: "CHUNKING_FAILED: x" });
    expect(compactSummary(job)).toBe("✖ CHUNKING_FAILED: x");
    expect(statusLines(job)).toEqual(["✔ OCR Completed", "✖ CHUNKING_FAILED: x"]);
    expect(jobStatusKind(job)).toBe("failed");
  });

  it("summarises a ready job, with and without a detector warning", () => {
    expect(compactSummary(ready())).toBe("3 entities found — ready for review");
    expect(statusLines(ready())).toEqual([
      "✔ OCR Completed",
      "✔ 2 Chunks Created",
      "✔ 3 PII Entities Found",
      "✔ Text Masked",
      "Ready for Review / Export",
    ]);
    const warnedJob = ready({
      detectorWarnings: [
        { detector: "gliner", code: "X" },
        { detector: "slm", code: "Y" },
      ],
    });
    expect(compactSummary(warnedJob)).toBe("3 entities found — detection incomplete; review carefully");
    expect(statusLines(warnedJob).slice(3)).toEqual([
      "⚠ GLiNER could not complete",
      "⚠ SLM could not complete",
      "⚠ Detection incomplete — review coverage carefully (not fully analyzed).",
      "✔ Text Masked",
    ]);
    expect([
      jobStatusKind(ready()),
      jobStatusKind(warnedJob),
      jobStatusKind(j({ status: "completed" })),
      jobStatusKind(j({ status: "ocr" })),
    ]).toEqual(["ready", "warn", "idle", "busy"]);
  });

  it.each<[Partial<Job>, string]>([
    [{ status: "pending" }, "Waiting"],
    [{ status: "extracting" }, "Extracting…"],
    [{ status: "extracting", ocrPage: 2, ocrTotal: 9 }, "Page 2 / 9"],
    [{ status: "ocr", ocrPage: 1, ocrTotal: 3 }, "OCR… Page 1 / 3"],
    [{ status: "detecting_gliner" }, "Detecting GLiNER…"],
    [{ status: "completed" }, "Completed"],
    [{ status: "completed", maskedReady: true }, "Ready"],
    [{ status: "failed" }, "Failed"],
  ])("status label of %j", (over, label) => {
    expect(jobStatusLabel(j(over))).toBe(label);
  });

  it("counts the batch", () => {
    expect(batchSummaryText([ready(), j({ status: "ocr" }), j({ status: "failed" }), j({ status: "completed" })])).toBe(
      "4 documents · 2 ready · 1 running · 1 failed",
    );
  });

  it.each([
    ["x".repeat(48), "x".repeat(48)],
    ["x".repeat(49), `${"x".repeat(47)}…`],
  ])("shortens entity texts to 48 characters", (text, shown) => {
    expect(shortText(text)).toBe(shown);
  });

  it("cuts page text over 800 characters only", () => {
    expect(cutPageText("a".repeat(800))).toEqual({ text: "a".repeat(800), cut: false });
    expect(cutPageText(`${"a".repeat(798)}  b`)).toEqual({ text: `${"a".repeat(798)}…`, cut: true });
  });
});

describe("rule detection at its limit", () => {
  const found = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `r${i}`, label: "PHONE", text: "050" }));
  it.each<[string, Job["results"], boolean]>([
    ["exactly 50,000 findings", { regex: { entities: found(50000) } }, true],
    ["one fewer", { regex: { entities: found(49999) } }, false],
    ["a saved job with only the count", { regex: { count: 50000 } }, true],
    ["no rule results", {}, false],
  ])("%s", (_name, results, capped) => {
    const job = ready({ results: { ...results, fused: { count: 3 } } });
    expect(regexCapped(job)).toBe(capped);
    const line = "Rule detection stopped at 50,000 findings: the rest of the document may hold more.";
    expect(statusLines(job).includes(line)).toBe(capped);
    applyLocale("ar");
    expect(statusLines(job).some((l) => l.includes("50,000") && /\p{Script=Arabic}/u.test(l))).toBe(capped);
    applyLocale("en");
  });
});
