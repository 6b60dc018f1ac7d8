import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { buildCatalogues } from "../i18n/catalogues";
import { applyLocale, setCatalogues } from "../i18n/i18n";
import { patchJobs, type Job, type JobPatch } from "../jobs/types";
import { installFakeBridge, removeFakeBridge, type Handler } from "../testing/fakeBridge";
import { applyExtractionEvent, jobErrorText, runDetectionPipeline } from "./pipeline";
import { isRoleWord, roleWordFilter } from "./roleWords";

beforeAll(() => {
  const { ar, en } = buildCatalogues();
  setCatalogues(ar, en);
  applyLocale("en");
});
afterEach(removeFakeBridge);

const doc = {
  document_id: "doc-1",
  metadata: { pages: 2 },
  pages: [
    { page_number: 1, text: "Ali called 0501234567", confidence: 0.9 },
    { page_number: 2, text: "the judge", confidence: 0.5, source: "ocr" },
  ],
};
const chunks = [{ id: "c1", text: "Ali called 0501234567 the judge", page_start: 1, page_end: 2, extra: "x" }];
const phone = { id: "r1", label: "PHONE", text: "0501234567", page: 1, rule: "sa_mobile", start: 11, end: 21 };
const person = { id: "g1", label: "شخص", text: "Ali", page: 1 };
const judge = { id: "g2", label: "PERSON", text: "  the judge ", page: 2 };

function baseHandlers(): Record<string, Handler> {
  return {
    extract_document: () => structuredClone(doc),
    chunk_document: () => ({ success: true, data: { chunks, strategy_used: "sentences", warnings: [] } }),
    detect_regex: () => ({ entities: [phone], stats: { entity_count: 1, by_label: { PHONE: 1 } } }),
    get_gliner_config: () => ({ enabled: true }),
    gliner_detect: () => ({
      success: true,
      data: { entities: [person, judge], stats: { entity_count: 2, by_label: { شخص: 1, PERSON: 1 } } },
    }),
    get_slm_config: () => ({ enabled: false }),
    fusion_merge: (a) => ({
      success: true,
      data: { entities: [...(a.regexEntities as object[]), ...(a.glinerEntities as object[])] },
    }),
    masking_export: () => ({
      success: true,
      data: {
        content: "[PERSON_1] called [PHONE_1]",
        mapping: [{ label: "PHONE", original: "0501234567", replacement: "[PHONE_1]" }],
        report: { strategy: "placeholder" },
      },
    }),
    cleanup_temps: () => ({ success: true, data: {} }),
  };
}

async function run(over: Record<string, Handler> = {}, start: Partial<Job> = {}) {
  const bridge = installFakeBridge({ ...baseHandlers(), ...over });
  let jobs: Job[] = [
    { id: "j1", path: "/docs/a.txt", filename: "a.txt", status: "pending", progress: 0, sourceTrusted: true, ...start },
  ];
  const trail: string[] = [];
  const update = (id: string, patch: JobPatch) => {
    jobs = patchJobs(jobs, id, patch);
    const j = jobs[0];
    const last = trail[trail.length - 1];
    const now = `${j.status}:${j.progress}`;
    if (now !== last) trail.push(now);
  };
  const ok = await runDetectionPipeline(jobs[0], update);
  return { ok, job: jobs[0], trail, bridge };
}

describe("runDetectionPipeline", () => {
  it("runs every step in order and completes with the masked text", async () => {
    const { ok, job, trail, bridge } = await run({
      get_slm_config: () => ({ enabled: true }),
      slm_detect: () => ({
        success: true,
        data: {
          new_entities: [],
          rejected_entities: [{ entity_id: "r1" }],
          validated_entities: [],
          stats: { new_count: 0, rejected_count: 1, validated_count: 0 },
        },
      }),
    });
    expect(ok).toBe(true);
    expect(trail).toEqual([
      "extracting:10",
      "ocr:25",
      "chunking:35",
      "chunking:45",
      "detecting:50",
      "detecting:58",
      "detecting_gliner:62",
      "detecting_gliner:70",
      "detecting_slm:74",
      "detecting_slm:82",
      "fusing:86",
      "fusing:90",
      "masking:94",
      "completed:100",
    ]);
    expect(bridge.commands()).toEqual([
      "extract_document",
      "chunk_document",
      "detect_regex",
      "get_gliner_config",
      "gliner_detect",
      "get_slm_config",
      "slm_detect",
      "fusion_merge",
      "masking_export",
    ]);
    const args = Object.fromEntries(bridge.calls.map((c) => [c.cmd, c.args]));
    expect(args.chunk_document).toEqual({
      documentId: "doc-1",
      pages: doc.pages.map((p) => ({ page_number: p.page_number, text: p.text })),
      strategy: null,
    });
    expect(args.detect_regex.chunks).toEqual([{ id: "c1", text: chunks[0].text, page_start: 1, page_end: 2 }]);
    expect(args.gliner_detect).toMatchObject({ labels: null, regexEntities: [phone] });
    expect(args.slm_detect).toMatchObject({ targetEntities: null, regexEntities: [phone], glinerEntities: [person, judge] });
    expect(args.fusion_merge).toMatchObject({ slmNewEntities: [], slmRejectedIds: ["r1"], slmValidatedIds: [] });
    // The role word "the judge" left fusion's answer; a trusted source goes with the masking.
    expect(args.masking_export).toEqual({
      format: "txt",
      documentId: "doc-1",
      filename: "a.txt",
      pages: args.chunk_document.pages,
      entities: [phone, person],
      sourcePath: "/docs/a.txt",
    });
    expect(job).toMatchObject({
      status: "completed",
      progress: 100,
      maskedReady: true,
      maskedContent: "[PERSON_1] called [PHONE_1]",
      demaskStrategy: "placeholder",
      confidence: 0.7,
      chunkCount: 1,
      chunkStrategy: "sentences",
      results: {
        regex: { count: 1 },
        gliner: { count: 2 },
        fused: { count: 2, byLabel: { PHONE: 1, شخص: 1 } },
        slm: { rejectedCount: 1, skippedDense: 0, rejectedIds: ["r1"] },
      },
      detectorWarnings: [],
    });
    expect(job.results?.regex?.summary).toEqual([{ id: "r1", label: "PHONE", text: "0501234567", rule: "sa_mobile", page: 1 }]);
    expect(job.results?.fused?.summary).toEqual([
      { id: "r1", label: "PHONE", text: "0501234567", page: 1 },
      { id: "g1", label: "شخص", text: "Ali", page: 1 },
    ]);
    expect(job).not.toHaveProperty("error");
    expect(job).not.toHaveProperty("pipelineErrorStage");
  });

  it("fails at once for an untrusted source, cleans temporary files, and never extracts", async () => {
    const { ok, job, bridge } = await run(
      {},
      { sourceTrusted: false, maskedContent: "old", demaskMapping: [{ label: "", original: "o", replacement: "x" }] },
    );
    expect(ok).toBe(false);
    expect(job).toMatchObject({
      status: "failed",
      pipelineErrorStage: "ocr",
      error: "This document path is not trusted for reading. Authorize the source or relocate the file, then try again.",
    });
    expect(job).not.toHaveProperty("maskedContent");
    expect(job).not.toHaveProperty("demaskMapping");
    expect(bridge.commands()).toEqual(["cleanup_temps"]);
  });

  it.each<[string, Partial<Job>, boolean]>([
    ["an untrusted source", { sourceTrusted: false }, false],
    ["a missing source", { sourceTrusted: true, sourceMissing: true }, false],
    ["a trusted source: extracted again", { sourceTrusted: true }, true],
  ])("with a stored document and %s, runs to the end", async (_name, start, extracts) => {
    const stored = { ...structuredClone(doc), document_id: "doc-stored" };
    const { ok, job, bridge } = await run({}, { ...start, document: stored });
    expect(ok).toBe(true);
    expect(job).toMatchObject({ status: "completed", progress: 100, maskedReady: true });
    expect(job.document?.document_id).toBe(extracts ? "doc-1" : "doc-stored");
    expect(bridge.commands().includes("extract_document")).toBe(extracts);
    expect(bridge.commands()).toContain("masking_export");
  });

  it.each<[string, Record<string, Handler>, string, string]>([
    [
      "a document error code with a text",
      {
        extract_document: () => {
          throw { error: "PASSWORD_REQUIRED", message: "locked" };
        },
      },
      "ocr",
      "This PDF is password-protected. ORVEK cannot unlock it — remove the password outside the app, then re-import.",
    ],
    [
      "an unknown code with a message",
      {
        extract_document: () => {
          throw { error: "WEIRD", message: "odd failure" };
        },
      },
      "ocr",
      "odd failure",
    ],
    [
      "an unknown code without a message",
      {
        extract_document: () => {
          throw { error: "WEIRD", message: "" };
        },
      },
      "ocr",
      "Extraction failed",
    ],
    [
      "chunking answer without success",
      { chunk_document: () => ({ success: false, data: null, error: { code: "", message: "" } }) },
      "chunking",
      "CHUNKING_FAILED: Chunking failed",
    ],
    [
      "chunking with its own code",
      { chunk_document: () => ({ success: false, error: { code: "CHUNK_X", message: "too long" } }) },
      "chunking",
      "CHUNK_X: too long",
    ],
    [
      "rule detection rejected",
      {
        detect_regex: () => {
          throw "poisoned lock: another task failed inside";
        },
      },
      "pii",
      "poisoned lock: another task failed inside",
    ],
    [
      "fusion refusing otherwise",
      { fusion_merge: () => ({ success: false, error: { message: "fusion is disabled in configuration" } }) },
      "pii",
      "fusion is disabled in configuration",
    ],
    ["masking failed without message", { masking_export: () => ({ success: false }) }, "masking", "Masking export failed"],
  ])("fails with %s", async (_n, over, stage, error) => {
    const { ok, job } = await run(over);
    expect(ok).toBe(false);
    expect(job).toMatchObject({ status: "failed", pipelineErrorStage: stage, error });
  });

  it("a failure keeps what earlier steps of this run wrote, and nothing of an earlier run", async () => {
    const earlier = { count: 9, entities: [{ id: "old", label: "PERSON", text: "Old" }] };
    const { job } = await run(
      {
        fusion_merge: () => {
          throw "boom";
        },
      },
      { results: { fused: earlier, slm: earlier }, lastExportFormat: "docx" },
    );
    expect(job).toMatchObject({ chunkCount: 1, results: { regex: { count: 1 }, gliner: { count: 2 } }, status: "failed" });
    expect(job.results).not.toHaveProperty("fused");
    expect(job.results?.slm).toMatchObject({ count: 0, entities: [] });
    expect(job).not.toHaveProperty("lastExportFormat");
  });

  it.each<[string, Handler | undefined, Handler | undefined, unknown[]]>([
    [
      "span model disabled, language-model settings failing",
      () => ({ enabled: false }),
      () => {
        throw "nope";
      },
      [],
    ],
    ["span model answering disabled", undefined, undefined, []],
  ])("%s: zero counts, no warnings", async (_n, glinerCfg, slmCfg, warnings) => {
    const over: Record<string, Handler> = {
      gliner_detect: () => ({ success: false, error: { code: "GLINER_DISABLED", message: "off" } }),
    };
    if (glinerCfg) over.get_gliner_config = glinerCfg;
    if (slmCfg) over.get_slm_config = slmCfg;
    const { ok, job } = await run(over);
    expect(ok).toBe(true);
    expect(job).toMatchObject({
      results: { gliner: { count: 0, entities: [] }, slm: { count: 0, entities: [] } },
      detectorWarnings: warnings,
    });
  });

  it.each<[string, Handler, string]>([
    ["its own code", () => ({ success: false, error: { code: "MODEL_NOT_FOUND", message: "no weights" } }), "MODEL_NOT_FOUND"],
    [
      "a rejected call with a time-out",
      () => {
        throw "request timed out after 30 s";
      },
      "IPC_TIMEOUT",
    ],
    [
      "a worker that is not running",
      () => {
        throw "python worker is not running";
      },
      "IPC_FAILED",
    ],
    [
      "a coded text",
      () => {
        throw "GPU_OOM: out of memory";
      },
      "GPU_OOM",
    ],
    [
      "any other text",
      () => {
        throw "something odd";
      },
      "SLM_FAILED",
    ],
    ["a malformed answer", () => ({ success: true, data: { new_entities: [] } }), "SLM_FAILED"],
  ])("a language-model failure with %s warns and completes", async (_n, slm, code) => {
    const { ok, job } = await run({ get_slm_config: () => ({ enabled: true }), slm_detect: slm });
    expect(ok).toBe(true);
    expect(job.detectorWarnings).toEqual([{ detector: "slm", code }]);
    expect(job.results?.slm?.entities).toEqual([]);
  });

  it("a failing span-model settings query counts as enabled and its warning survives to the end", async () => {
    const { job, bridge } = await run({
      get_gliner_config: () => {
        throw "x";
      },
      gliner_detect: () => ({ success: false, error: { code: "MODEL_NOT_FOUND" } }),
    });
    expect(bridge.commands()).toContain("gliner_detect");
    expect(job.status).toBe("completed");
    expect(job.detectorWarnings).toEqual([{ detector: "gliner", code: "MODEL_NOT_FOUND" }]);
  });

  it("with nothing found skips fusion, masks an empty list, and drops an earlier mapping", async () => {
    const { ok, job, bridge } = await run(
      {
        detect_regex: () => ({ entities: [], stats: { entity_count: 0, by_label: {} } }),
        get_gliner_config: () => ({ enabled: false }),
        masking_export: () => ({ success: true, data: { content: "plain", mapping: [], report: {} } }),
      },
      { demaskMapping: [{ label: "", original: "o", replacement: "[OLD]" }], demaskStrategy: "old" },
    );
    expect(ok).toBe(true);
    expect(bridge.commands()).not.toContain("fusion_merge");
    expect(bridge.calls.find((c) => c.cmd === "masking_export")!.args.entities).toEqual([]);
    expect(job).toMatchObject({ results: { fused: { count: 0, entities: [] } }, maskedContent: "plain" });
    expect(job).not.toHaveProperty("demaskMapping");
    expect(job).not.toHaveProperty("demaskStrategy");
  });

  it("counts a fusion refusal that mentions an empty input as an empty result", async () => {
    const { ok, job } = await run({ fusion_merge: () => ({ success: false, error: { message: "Input is EMPTY" } }) });
    expect(ok).toBe(true);
    expect(job.results?.fused?.count).toBe(0);
  });

  it("does not send the source path of a job whose source is missing", async () => {
    const { bridge } = await run({}, { sourceMissing: true });
    expect(bridge.calls.find((c) => c.cmd === "masking_export")!.args).not.toHaveProperty("sourcePath");
  });
});

describe("role words", () => {
  it.each([
    ["PERSON", "  the judge ", false],
    ["PERSON", "The Judge", true],
    ["PERSON", "judge 2", true],
    ["EMAIL", "manager", true],
    ["شخص", "المدير", false],
    ["person", "القاضِي", false],
    ["محامٍ", "محمد العتيبي", true],
    ["JUDGE", "الموظف المسؤول", false],
    ["Plaintiff", "ـالمديـر", false],
  ])("%s %j kept: %s", (label, text, kept) => {
    expect(roleWordFilter([{ id: "1", label, text }]).length === 1).toBe(kept);
  });

  it("a blank text is no role word", () => {
    expect(isRoleWord("   ")).toBe(false);
  });
});

describe("jobErrorText", () => {
  it("reads error objects, texts and anything else", () => {
    expect(jobErrorText({ error: "CANCELLED", message: "x" })).toBe("Extraction was cancelled.");
    expect(jobErrorText(new Error("bad"))).toBe("bad");
    expect(jobErrorText("plain")).toBe("plain");
    expect(jobErrorText(12)).toBe("12");
  });
});

describe("extraction events", () => {
  const jobs: Job[] = [
    { id: "a", path: "/docs/a.txt", filename: "a.txt", status: "extracting", progress: 20 },
    { id: "a2", path: "/docs/a.txt", filename: "a.txt", status: "completed", progress: 100 },
    { id: "c", path: "C:\\in\\a.txt", filename: "a.txt", status: "completed", progress: 100 },
    { id: "x", path: "/docs/xa.txt", filename: "xa.txt", status: "extracting", progress: 10 },
  ];

  it("moves only the job being extracted, never another of the same file nor one whose name merely ends the same", () => {
    const next = applyExtractionEvent(
      jobs,
      "document_extracting",
      { filename: "a.txt", stage: "ocr_processing", progress: 90, current_page: 2, total_pages: 5 },
      "a",
    );
    expect(next.map((j) => [j.status, j.progress, j.ocrPage, j.ocrTotal])).toEqual([
      ["ocr", 16, 2, 5],
      ["completed", 100, undefined, undefined],
      ["completed", 100, undefined, undefined],
      ["extracting", 10, undefined, undefined],
    ]);
    expect(applyExtractionEvent(jobs, "document_extracting", { filename: "a.txt", progress: 50 }, "x")).toBe(jobs);
    expect(applyExtractionEvent(jobs, "document_extracting", { filename: "C:\\in\\a.txt", progress: 50 }, "c")[2].status).toBe(
      "extracting",
    );
  });

  it("moves recognition progress page by page within the extraction share", () => {
    const at = (page: number) =>
      applyExtractionEvent(
        jobs,
        "document_extracting",
        { filename: "a.txt", stage: "ocr_processing", progress: 30, current_page: page, total_pages: 8 },
        "a",
      )[0].progress;
    const steps = [1, 2, 3, 4, 5, 6, 7, 8].map(at);
    expect(steps[0]).toBeGreaterThan(10);
    expect(steps[7]).toBe(24);
    for (let i = 1; i < steps.length; i++) expect(steps[i]).toBeGreaterThan(steps[i - 1]);
  });

  it.each<[Parameters<typeof applyExtractionEvent>[1], Record<string, unknown>, Partial<Job>]>([
    ["document_loading", { filename: "/docs/a.txt", stage: "loading", progress: 50 }, { status: "extracting", progress: 17 }],
    [
      "document_completed",
      { filename: "a.txt", stage: "completed", progress: 100, current_page: 3, total_pages: 3 },
      { status: "extracting", progress: 100, ocrPage: 3 },
    ],
    [
      "document_failed",
      { filename: "a.txt", stage: "failed", progress: 0, error: "CANCELLED" },
      { status: "failed", progress: 0, error: "CANCELLED", pipelineErrorStage: "ocr" },
    ],
    ["document_failed", { filename: "a.txt", stage: "failed", progress: 0 }, { status: "failed", error: "Extraction failed" }],
  ])("%s %j", (name, event, expected) => {
    expect(applyExtractionEvent(jobs, name, event, "a")[0]).toMatchObject(expected);
  });

  it("ignores an event without a file name", () => {
    expect(applyExtractionEvent(jobs, "document_failed", { filename: "" }, "a")).toBe(jobs);
    expect(applyExtractionEvent(jobs, "document_failed", {}, "a")).toBe(jobs);
  });
});
