import { readFileSync } from "node:fs";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { buildCatalogues } from "../i18n/catalogues";
import { applyLocale, setCatalogues } from "../i18n/i18n";
import { jobErrorShown, type Job } from "../jobs/types";
import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";
import {
  checkProjectSources,
  containsSensitiveData,
  jobsForSaving,
  openProjectFile,
  parseProjectFile,
  parseProjectText,
  projectErrorText,
  projectSnapshot,
  sameJson,
  sameSnapshot,
  ProjectParseError,
  saveProjectFile,
} from "./project";

beforeAll(() => {
  const { ar, en } = buildCatalogues();
  setCatalogues(ar, en);
  applyLocale("en");
});
afterEach(removeFakeBridge);

const file = (over: Record<string, unknown>) =>
  JSON.stringify({ version: 2, app: "ORVEK", jobs: [{ path: "/d/a.txt" }], ...over });
const codeOf = (text: string) => {
  try {
    parseProjectFile(text);
  } catch (e) {
    return e instanceof ProjectParseError ? e.code : `other: ${String(e)}`;
  }
  return "ok";
};

describe("parseProjectFile", () => {
  it.each([
    ["{not json", "INVALID_JSON"],
    ["[]", "INVALID_SHAPE"],
    ["null", "INVALID_SHAPE"],
    ['"text"', "INVALID_SHAPE"],
    [file({ app: "OTHER" }), "WRONG_APP"],
    [file({ app: undefined }), "ok"],
    [file({ app: 7 }), "ok"],
    [file({ jobs: {} }), "MISSING_JOBS"],
    [file({ version: 0 }), "UNSUPPORTED_OLD"],
    [file({ version: 3 }), "UNSUPPORTED_NEW"],
    [file({ version: 1.5 }), "ok"],
    [file({ jobs: [] }), "EMPTY_JOBS"],
    [file({ jobs: [{ path: "  " }, 5, null, []] }), "EMPTY_JOBS"],
  ])("%s -> %s", (text, code) => {
    expect(codeOf(text)).toBe(code);
  });

  it.each([
    [undefined, ["Project had no version field; opened as format v1."]],
    ["2", ["Project had no version field; opened as format v1."]],
    [1, ["Opened a v1 project; upgraded in memory to the current format."]],
    [2, []],
  ])("version %j warns %j", (version, messages) => {
    const r = parseProjectFile(file({ version }));
    expect(r.warnings.map((w) => w.message)).toEqual(messages);
  });

  it("normalises each job leniently and counts what it drops", () => {
    const r = parseProjectFile(
      JSON.stringify({
        version: 2,
        saved_at: "2026-01-02T03:04:05.000Z",
        jobs: [
          { path: "  " },
          {
            path: " /d/folder/ ",
            status: "weird",
            document: { document_id: "d", pages: [] },
            error: "old",
            sourceMissing: true,
            sourceTrusted: true,
            detectorWarnings: [{ detector: "gliner", code: "X" }],
            fusedEntitiesFull: [
              { id: "a", text: "1" },
              { id: "a", text: "2" },
              { text: "3" },
              { id: "", text: "4" },
              { text: "5" },
            ],
            demaskMapping: [
              { label: "PERSON", original: "Ali", replacement: "[P1]", page: 1, start: "x", extra: 1 },
              { label: "X", original: "", replacement: "[E]", original_enc: "abc" },
              { original: "v", replacement: "" },
              "bad",
              { original: "", replacement: "[P2]", original_enc: "Zm9v", nonce: "bm9u", enc: "aes-gcm-v1" },
              { label: "P", original: "Ali Hassan", replacement: "[P3]", spellings: ["Ali\nHassan"], places: [0, 1, 0] },
              { label: "P", original: "Ali", replacement: "[P4]", spellings: ["A", 5], places: [0, -1], start: 3 },
              {
                ...{ original: "", replacement: "[P5]", original_enc: "Zm9v", nonce: "bm9u", enc: "aes-gcm-v1" },
                ...{ spellings: [""], places: [1, 0], spellings_enc: "c3A=", spellings_nonce: "bjI=" },
              },
            ],
            demaskStrategy: 5,
            lastExportFormat: "txt",
          },
          { path: "C:\\docs\\b.pdf", filename: "  shown.pdf ", progress: 12, status: "failed" },
        ],
      }),
    );
    expect(r.savedAt).toBe("2026-01-02T03:04:05.000Z");
    expect(r.jobs).toHaveLength(2);
    const [a, b] = r.jobs;
    expect(a).toMatchObject({
      path: "/d/folder/",
      filename: "file",
      status: "completed",
      progress: 100,
      sourceTrusted: false,
      lastExportFormat: "txt",
    });
    for (const k of ["error", "sourceMissing", "demaskStrategy"]) expect(a).not.toHaveProperty(k);
    // The "detection incomplete" warning is kept; each loaded job gets its own new id.
    expect(a.detectorWarnings).toEqual([{ detector: "gliner", code: "X" }]);
    expect(a.id).toMatch(/^job-/);
    expect(b.id).not.toBe(a.id);
    expect(a.results!.fused!.entities!.map((e) => e.text)).toEqual(["1", "3", "4", "5"]);
    expect(a.demaskMapping).toEqual([
      { label: "PERSON", original: "Ali", replacement: "[P1]", page: 1 },
      { label: "", original: "", replacement: "[P2]", original_enc: "Zm9v", nonce: "bm9u", enc: "aes-gcm-v1" },
      { label: "P", original: "Ali Hassan", replacement: "[P3]", spellings: ["Ali\nHassan"], places: [0, 1, 0] },
      // Malformed spellings and places are left out, the entry stays.
      { label: "P", original: "Ali", replacement: "[P4]", start: 3 },
      {
        ...{ label: "", original: "", replacement: "[P5]", original_enc: "Zm9v", nonce: "bm9u", enc: "aes-gcm-v1" },
        ...{ spellings: [""], places: [1, 0], spellings_enc: "c3A=", spellings_nonce: "bjI=" },
      },
    ]);
    expect(b).toMatchObject({ filename: "shown.pdf", progress: 12, status: "failed" });
    expect(r.warnings).toEqual([
      { code: "dropped_invalid_job", message: "Skipped a job entry that was missing a valid path." },
      { code: "deduped_entities", message: "Removed 1 duplicate entit(y/ies) from one job.", jobFilename: "file" },
      { code: "dropped_incomplete_demask", message: "Skipped 3 incomplete demask map entr(y/ies).", jobFilename: "file" },
    ]);
  });

  it("shows the catalogue text of a code, the generic one for an unknown code", () => {
    expect(projectErrorText("WRONG_APP")).toBe("This file is not a ORVEK project.");
    expect(projectErrorText("NOPE")).toBe("Could not open the project file.");
  });
});

const doc = { document_id: "d1", metadata: {}, pages: [{ page_number: 1, text: "Ali 0501234567" }] };
const job = (over: Partial<Job> = {}): Job => ({
  id: "j1",
  path: "/d/a.txt",
  filename: "a.txt",
  status: "failed",
  progress: 40,
  ...over,
});

describe("saving", () => {
  it("folds status and progress of jobs with a document and leaves transient fields out", () => {
    const saved = jobsForSaving([
      job({
        document: doc,
        error: "x",
        sourceTrusted: true,
        sourceMissing: false,
        detectorWarnings: [],
        maskedContent: undefined,
      }),
      job({ status: "pending", progress: 0 }),
    ]);
    expect(saved[0]).toEqual({ path: "/d/a.txt", filename: "a.txt", status: "completed", progress: 100, document: doc });
    expect(saved[1]).toEqual({ path: "/d/a.txt", filename: "a.txt", status: "pending", progress: 0 });
  });

  it("does not count trust, missing-source or progress changes of a job with a document as unsaved", () => {
    const a = [job({ document: doc, status: "completed", progress: 100, sourceTrusted: false })];
    const b = [job({ document: doc, status: "completed", progress: 100, sourceTrusted: true, sourceMissing: false })];
    const same = (x: Job[], y: Job[]) => sameSnapshot(projectSnapshot(x), projectSnapshot(y));
    expect(same(b, a)).toBe(true);
    // A job that runs is written the same at every stage, and unlike a finished one.
    const chunking = [job({ document: doc, status: "chunking", progress: 35 })];
    const masking = [job({ document: doc, status: "masking", progress: 94, sourceTrusted: true, sourceMissing: false })];
    expect(same(masking, chunking)).toBe(true);
    expect(same(masking, a)).toBe(false);
    expect(same([job({ document: doc, path: "/elsewhere.txt" })], a)).toBe(false);
  });

  it("tells jobs apart exactly when their written text differs, and sees a change made after it was taken", () => {
    const entities = [
      { id: "e1", label: "PHONE", text: "0501234567", history: [{ action: "detected", at: "t", detail: {} }] },
      { id: "e2", label: "PERSON", text: 'علي\n"حسن"', provenance: { contributors: [[1, null], []] }, rule: undefined },
    ];
    const odd = [undefined, null, () => 1, [undefined], "x"] as unknown as string[];
    const jobs = [
      job({ document: doc, status: "completed", results: { fused: { entities, count: 2 } }, chunkWarnings: odd }),
      job({ path: "/d/b.txt" }),
    ];
    const before = projectSnapshot(jobs);
    const changed = [
      { ...jobs[0], results: { fused: { entities: [{ ...entities[0], status: "accepted" }, entities[1]], count: 2 } } },
      jobs[1],
    ];
    expect(sameSnapshot(projectSnapshot(changed), before)).toBe(false);
    expect(sameSnapshot(projectSnapshot(jobs), before)).toBe(true);
    // Copies that are written alike are the same; the snapshot holds no copy of the jobs' values.
    expect(sameSnapshot(JSON.parse(JSON.stringify(before)), before)).toBe(true);
    expect(before[0].fusedEntitiesFull).toBe(entities);
    // Against the written text itself, value by value.
    const cases: [unknown, unknown][] = [
      [{ a: 1, b: undefined }, { a: 1 }],
      [
        { a: 1, b: 2 },
        { b: 2, a: 1 },
      ],
      [
        [undefined, () => 1],
        [null, null],
      ],
      [{ n: Number.NaN }, { n: null }],
      [{ n: Infinity }, { n: -Infinity }],
      [{ t: new Date(0) }, { t: "1970-01-01T00:00:00.000Z" }],
      [{ a: [1, [2, { c: "x" }]] }, { a: [1, [2, { c: "y" }]] }],
      [{ a: [1, 2] }, { a: [1, 2, 3] }],
      [{ a: {} }, { a: [] }],
      ["علي", "علي"],
      [0, -0],
      [1, "1"],
    ];
    for (const [x, y] of cases) expect(sameJson(x, y), JSON.stringify([x, y])).toBe(JSON.stringify(x) === JSON.stringify(y));
  });

  it.each<[string, Partial<Job>, boolean]>([
    ["nothing held", {}, false],
    ["empty page text", { document: { document_id: "d", pages: [{ page_number: 1, text: "" }] } }, false],
    ["page text", { document: doc }, true],
    ["mapping", { demaskMapping: [{ label: "", original: "x", replacement: "[P]" }] }, true],
    ["rule entities", { results: { regex: { entities: [{ id: "1", label: "PHONE", text: "050" }] } } }, true],
    ["no entities found", { results: { regex: { entities: [] }, fused: { entities: [], count: 0 } } }, false],
    ["masked text", { maskedContent: "x" }, true],
    ["empty masked text", { maskedContent: "" }, false],
  ])("sensitive data: %s", (_n, over, expected) => {
    expect(containsSensitiveData([job(over)])).toBe(expected);
  });

  it("protects each non-empty mapping before writing, and writes nothing when that fails", async () => {
    const writes: Record<string, unknown>[] = [];
    let failProtect = false;
    const bridge = installFakeBridge({
      "plugin:dialog|save": () => "/home/u/p.ORVEK.json",
      protect_demask_mapping: (a) => {
        if (failProtect) throw "crypto: key unavailable";
        return (a.mapping as { replacement: string }[]).map((e) => ({
          ...e,
          original: "",
          original_enc: "E",
          nonce: "N",
          enc: "aes-gcm-v1",
        }));
      },
      "plugin:fs|write_text_file": (a) => {
        writes.push(a);
      },
    });
    const jobs = [
      job({ document: doc, demaskMapping: [{ label: "PERSON", original: "Ali", replacement: "[P1]" }] }),
      job({ path: "/d/b.txt", filename: "b.txt" }),
    ];
    const r = await saveProjectFile(jobs);
    expect(r?.path).toBe("/home/u/p.ORVEK.json");
    // The snapshot is of the jobs as they are (mappings in plain form), so an unchanged list is not dirty.
    expect(sameSnapshot(r!.snapshot, projectSnapshot(jobs))).toBe(true);
    expect(r?.snapshot[0].demaskMapping).toEqual([{ label: "PERSON", original: "Ali", replacement: "[P1]" }]);
    const written = JSON.parse(writes[0].contents as string);
    expect(Object.keys(written)).toEqual(["version", "saved_at", "app", "app_version", "contains_sensitive_pii", "jobs"]);
    expect(written).toMatchObject({
      version: 2,
      app: "ORVEK",
      app_version: "0.12.5",
      contains_sensitive_pii: true,
      saved_at: r?.savedAt,
    });
    expect(written.saved_at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(written.jobs[0].demaskMapping).toEqual([
      { label: "PERSON", original: "", replacement: "[P1]", original_enc: "E", nonce: "N", enc: "aes-gcm-v1" },
    ]);
    expect(jobs[0].demaskMapping![0].original).toBe("Ali");
    expect(bridge.commands().filter((c) => c === "protect_demask_mapping")).toHaveLength(1);

    failProtect = true;
    await expect(saveProjectFile(jobs)).rejects.toBe("crypto: key unavailable");
    expect(writes).toHaveLength(1);
    await expect(saveProjectFile([])).rejects.toMatchObject({ name: "ProjectParseError", code: "NO_JOBS" });
  });

  it("indents the file down to each job's fields, each value on its line", async () => {
    let written = "";
    installFakeBridge({
      "plugin:dialog|save": () => "/home/u/p.ORVEK.json",
      "plugin:fs|write_text_file": (a) => void (written = a.contents as string),
    });
    vi.setSystemTime(new Date("2026-12-16T12:00:00.000Z"));
    const chunks = [
      { id: "c1", text: "سطر\nثانٍ", page_start: 1, page_end: 1 },
      { id: "c2", text: "", page_start: 2, page_end: 2 },
    ];
    const jobs = [job({ document: doc, chunks, chunkWarnings: [], results: { fused: { entities: [], count: 0 } } })];
    await saveProjectFile(jobs);
    vi.useRealTimers();
    expect(written).toBe(
      [
        "{",
        '  "version": 2,',
        '  "saved_at": "2026-12-16T12:00:00.000Z",',
        '  "app": "ORVEK",',
        `  "app_version": ${JSON.stringify(__ORVEK_VERSION__)},`,
        '  "contains_sensitive_pii": true,',
        '  "jobs": [',
        "    {",
        '      "path": "/d/a.txt",',
        '      "filename": "a.txt",',
        '      "status": "completed",',
        '      "progress": 100,',
        `      "document": ${JSON.stringify(doc)},`,
        `      "chunks": ${JSON.stringify(chunks)},`,
        '      "chunkWarnings": [],',
        '      "fusedEntitiesFull": [],',
        '      "fusedEntityCount": 0',
        "    }",
        "  ]",
        "}",
      ].join("\n"),
    );
  });

  it("protects and unprotects a long map in slices at once, its order kept both ways", async () => {
    const mapping = Array.from({ length: 25001 }, (_, i) => ({ label: "PHONE", original: `05${i}`, replacement: `[P${i}]` }));
    let written = "";
    let inFlight = 0;
    let most = 0;
    // Each slice is answered a little later than the one before, so that answers arrive out of order.
    const later = async <T>(i: number, value: T) => {
      most = Math.max(most, ++inFlight);
      await new Promise((r) => setTimeout(r, 30 - i * 10));
      inFlight--;
      return value;
    };
    let call = 0;
    const bridge = installFakeBridge({
      "plugin:dialog|save": () => "/home/u/p.ORVEK.json",
      "plugin:dialog|open": () => "/home/u/p.ORVEK.json",
      "plugin:fs|exists": () => true,
      "plugin:fs|write_text_file": (a) => void (written = a.contents as string),
      "plugin:fs|read_text_file": () => written,
      protect_demask_mapping: (a) =>
        later(
          call++ % 3,
          (a.mapping as typeof mapping).map((e) => ({
            ...e,
            original: "",
            original_enc: btoa(e.original),
            nonce: "N",
            enc: "aes-gcm-v1",
          })),
        ),
      unprotect_demask_mapping: (a) =>
        later(
          call++ % 3,
          (a.mapping as { label: string; replacement: string; original_enc: string }[]).map((e) => ({
            label: e.label,
            original: atob(e.original_enc),
            replacement: e.replacement,
          })),
        ),
    });
    await saveProjectFile([job({ document: doc, demaskMapping: mapping })]);
    const stored = JSON.parse(written).jobs[0].demaskMapping as { replacement: string; original_enc: string }[];
    expect(stored.map((e) => e.replacement)).toEqual(mapping.map((e) => e.replacement));
    expect(stored.map((e) => atob(e.original_enc))).toEqual(mapping.map((e) => e.original));
    const opened = await openProjectFile();
    expect(opened!.jobs[0].demaskMapping).toEqual(mapping);
    expect(bridge.commands().filter((c) => c.endsWith("protect_demask_mapping"))).toHaveLength(6);
    expect(most).toBe(3);
  });

  it("returns nothing when the save dialog is cancelled", async () => {
    installFakeBridge({ "plugin:dialog|save": () => null });
    expect(await saveProjectFile([job()])).toBeUndefined();
  });
});

describe("opening", () => {
  const projectText = JSON.stringify({
    version: 2,
    app: "ORVEK",
    jobs: [
      {
        path: "/d/here.txt",
        document: doc,
        demaskMapping: [{ label: "P", original: "", replacement: "[P1]", original_enc: "E", nonce: "N", enc: "aes-gcm-v1" }],
      },
      { path: "/d/gone.txt", document: doc },
      { path: "/d/gone-empty.txt", status: "completed" },
    ],
  });

  it("unprotects mappings and checks every source", async () => {
    installFakeBridge({
      "plugin:dialog|open": () => "/home/u/p.ORVEK.json",
      "plugin:fs|read_text_file": () => projectText,
      unprotect_demask_mapping: (a) => (a.mapping as object[]).map(() => ({ label: "P", original: "Ali", replacement: "[P1]" })),
      "plugin:fs|exists": (a) => {
        if (a.path === "/d/gone-empty.txt") throw "scope error";
        return a.path === "/d/here.txt";
      },
    });
    const r = (await openProjectFile())!;
    expect(r.path).toBe("/home/u/p.ORVEK.json");
    expect(r.jobs.map((j) => [j.status, j.sourceMissing, j.sourceTrusted])).toEqual([
      ["completed", false, false],
      ["completed", true, false],
      ["failed", true, false],
    ]);
    expect(r.jobs[0].demaskMapping).toEqual([{ label: "P", original: "Ali", replacement: "[P1]" }]);
    expect(r.jobs[2].error).toBe("Source file unavailable and no extracted content in project.");
    expect(r.warnings.map((w) => [w.code, w.jobFilename])).toEqual([
      ["source_missing", "gone.txt"],
      ["source_unavailable", "gone-empty.txt"],
    ]);
    expect(Number.isNaN(Date.parse(r.savedAt))).toBe(false);
  });

  it("keeps a mapping that cannot be unlocked in protected form and says so", async () => {
    installFakeBridge({
      "plugin:dialog|open": () => "/p.json",
      "plugin:fs|read_text_file": () => projectText,
      unprotect_demask_mapping: () => {
        throw "crypto: demask map key unavailable";
      },
      "plugin:fs|exists": () => true,
    });
    const r = (await openProjectFile())!;
    expect(r.jobs[0].demaskMapping).toEqual([
      { label: "P", original: "", replacement: "[P1]", original_enc: "E", nonce: "N", enc: "aes-gcm-v1" },
    ]);
    expect(r.warnings[0]).toMatchObject({ code: "demask_locked", jobFilename: "here.txt" });
    expect(r.warnings[0].message).toContain("could not be unlocked");
    // Saving it again writes the protected entries back without asking to protect them.
    const writes: string[] = [];
    const b = installFakeBridge({
      "plugin:dialog|save": () => "/p2.json",
      "plugin:fs|write_text_file": (a) => void writes.push(a.contents as string),
    });
    await saveProjectFile(r.jobs);
    expect(b.commands()).not.toContain("protect_demask_mapping");
    expect(JSON.parse(writes[0]).jobs[0].demaskMapping[0].original_enc).toBe("E");
  });

  it("returns nothing when the dialog is cancelled or answers more than one path", async () => {
    installFakeBridge({ "plugin:dialog|open": () => null });
    expect(await openProjectFile()).toBeUndefined();
    installFakeBridge({ "plugin:dialog|open": () => ["/a", "/b"] });
    expect(await openProjectFile()).toBeUndefined();
  });
});

describe("a file saved by an earlier build", () => {
  const saved = readFileSync(new URL("./fixtures/saved-v2.ORVEK.json", import.meta.url), "utf8");
  const savedAt = JSON.parse(saved).saved_at as string;
  afterEach(() => vi.useRealTimers());

  it("opens and is written back whole", async () => {
    type Protected = { label: string; replacement: string; page: number; original_enc: string };
    installFakeBridge({
      "plugin:dialog|open": () => "/home/u/p.ORVEK.json",
      "plugin:fs|read_text_file": () => saved,
      "plugin:fs|exists": () => true,
      unprotect_demask_mapping: (a) =>
        (a.mapping as Protected[]).map((e) => ({
          label: e.label,
          original: Buffer.from(e.original_enc, "base64").toString(),
          replacement: e.replacement,
          page: e.page,
        })),
    });
    const opened = (await openProjectFile())!;
    expect(opened.warnings).toEqual([]);
    expect(opened.jobs.map((j) => j.demaskMapping?.[0]?.original)).toEqual(["0501234567", "0501234567"]);

    let written = "";
    installFakeBridge({
      "plugin:dialog|save": () => "/home/u/p.ORVEK.json",
      protect_demask_mapping: (a) =>
        (a.mapping as { original: string }[]).map((e) => ({
          ...e,
          original: "",
          original_enc: Buffer.from(e.original).toString("base64"),
          nonce: "bm9uY2U=",
          enc: "aes-gcm-v1",
        })),
      "plugin:fs|write_text_file": (a) => void (written = a.contents as string),
    });
    vi.setSystemTime(new Date(savedAt));
    await saveProjectFile(opened.jobs);
    expect(JSON.parse(written)).toEqual({ ...JSON.parse(saved), app_version: __ORVEK_VERSION__ });
  });

  it("holds each step's findings in one record, written under the same keys whatever their order", () => {
    const [scan, deed] = parseProjectFile(saved).jobs;
    expect(Object.keys(deed).filter((k) => /^(regex|gliner|slm|fused)/.test(k))).toEqual([]);
    expect(deed.results).toMatchObject({
      regex: { count: 2, byLabel: { PHONE: 1, NATIONAL_ID: 1 } },
      gliner: { count: 1 },
      slm: { count: 1, rejectedCount: 1, validatedCount: 1, skippedDense: 0, rejectedIds: ["r2"], validatedIds: ["r1"] },
      fused: { count: 4 },
    });
    expect(deed.results!.fused!.entities!.map((e) => e.status)).toEqual(["accepted", "rejected", "accepted", "accepted"]);
    expect(scan.results!.gliner).toEqual({ entities: [], count: 0, byLabel: {}, summary: [] });
    const odd = parseProjectFile(file({ jobs: [{ path: "/d/a.txt", results: { fused: { entities: "x" } } }] })).jobs[0];
    expect(odd).not.toHaveProperty("results");
    // A job made in this session (no key order of its own) writes the same entry.
    const entries = JSON.parse(saved).jobs as Record<string, unknown>[];
    const fresh = jobsForSaving([scan, deed].map((job) => ({ ...job, fileKeys: undefined })));
    expect(fresh.map((j) => Object.keys(j).sort())).toEqual(entries.map((j) => Object.keys(j).sort()));
    expect(JSON.parse(JSON.stringify(fresh))).toEqual(entries);
  });
});

describe("a job still running when the project is written", () => {
  const regex = { entities: [{ id: "r1", label: "PHONE", text: "0501234567" }], count: 1 };
  it.each<[string, Partial<Job>, boolean]>([
    ["recognition, before any document", { status: "ocr", progress: 24, ocrPage: 1, ocrTotal: 3 }, false],
    [
      "chunking",
      {
        status: "chunking",
        progress: 35,
        document: doc,
        chunks: [{ id: "c1", text: "t", page_start: 1, page_end: 1 }],
        chunkCount: 1,
      },
      true,
    ],
    [
      "rule detection",
      { status: "detecting_gliner", progress: 62, document: doc, results: { regex }, detectorWarnings: [] },
      true,
    ],
    ["masking", { status: "masking", progress: 94, document: doc, results: { regex, fused: regex }, maskedReady: false }, true],
  ])("during %s is written failed with its reason and its document, nothing half-made", (_stage, over, withDoc) => {
    const [saved] = jobsForSaving([job(over)]);
    expect(saved).toEqual({
      path: "/d/a.txt",
      filename: "a.txt",
      status: "failed",
      progress: 0,
      errorKey: "project.savedUnfinished",
      ...(withDoc ? { document: doc } : {}),
    });
    // Opened again: failed with the reason shown in the page's language, and written again as it was.
    const [opened] = parseProjectFile(JSON.stringify({ version: 2, app: "ORVEK", jobs: [saved] })).jobs;
    expect(opened).toMatchObject({ status: "failed", error: "saved before it finished", errorKey: "project.savedUnfinished" });
    expect(jobErrorShown(opened)).toBe("Saved before it finished. Retry runs it again.");
    applyLocale("ar");
    expect(jobErrorShown(opened)).toBe("حُفظ قبل أن يكتمل. أعد المحاولة لتشغيله من جديد.");
    applyLocale("en");
    expect(jobsForSaving([opened])[0]).toEqual(saved);
  });

  it("a job waiting its turn stays pending; a failed or finished one keeps the usual folding", () => {
    expect(jobsForSaving([job({ status: "pending", progress: 0 })])[0]).toMatchObject({ status: "pending", progress: 0 });
    expect(jobsForSaving([job({ status: "failed", document: doc, errorKey: "import.extractFailed" })])[0]).toMatchObject({
      status: "completed",
      progress: 100,
    });
  });

  it("opened with its source missing, stays failed with its stored document", async () => {
    installFakeBridge({ "plugin:fs|exists": () => false });
    const [saved] = jobsForSaving([job({ status: "chunking", document: doc })]);
    const { jobs } = parseProjectFile(JSON.stringify({ version: 2, app: "ORVEK", jobs: [saved] }));
    const checked = await checkProjectSources(jobs);
    expect(checked.jobs[0]).toMatchObject({ status: "failed", sourceMissing: true, document: doc });
  });
});

describe("project text", () => {
  afterEach(() => removeFakeBridge());

  /** The text of a project of these jobs as the page writes it. */
  async function written(jobs: Job[]): Promise<string> {
    let text = "";
    installFakeBridge({
      "plugin:dialog|save": () => "/home/u/p.ORVEK.json",
      "plugin:fs|write_text_file": (a) => {
        text = a.contents as string;
      },
    });
    await saveProjectFile(jobs);
    return text;
  }

  it("reads a file as JSON reads it, the page's own layout a field at a time and any other whole", async () => {
    const entities = Array.from({ length: 3 }, (_, i) => ({ id: `e${i}`, label: "PHONE", text: `050000000${i}`, page: 1 }));
    const own = await written([
      job({ document: doc, status: "completed", results: { fused: { entities, count: 3 } } }),
      job({ path: "/d/b.txt", filename: "b.txt", chunkWarnings: ['a "quoted",\n value'] }),
    ]);
    const value = JSON.parse(own);
    const texts = [
      own,
      await written([job()]),
      JSON.stringify(value),
      JSON.stringify(value, null, 2),
      // A key twice (the last value wins, in the first place), an own "__proto__", no jobs, jobs laid out otherwise.
      own.replace('  "app": "ORVEK",', '  "app": "ORVEK",\n  "version": 7,\n  "__proto__": {"x": 1},'),
      '{\n  "version": 2,\n  "jobs": []\n}',
      '{\n  "version": 2,\n  "jobs": [\n    {},\n    {}\n  ]\n}',
      '{\n  "jobs": [\n    {\n      "a": [1,\n2]\n    }\n  ]\n}',
    ];
    // The page's own layout is never read whole.
    const parse = vi.spyOn(JSON, "parse");
    await parseProjectText(own);
    expect(parse.mock.calls.some(([t]) => t === own)).toBe(false);
    parse.mockRestore();
    for (const text of texts) {
      const read = await parseProjectText(text);
      expect(read).toEqual(JSON.parse(text));
      expect(Object.keys(read as object)).toEqual(Object.keys(JSON.parse(text)));
    }
    expect(Object.getPrototypeOf(await parseProjectText(texts[4]))).toBe(Object.prototype);
    // What JSON refuses is refused: a comma missing or too many, a field cut short, text after the end.
    for (const bad of [
      own.replace('  "app": "ORVEK",', '  "app": "ORVEK"'),
      own.replace('      "filename": "a.txt",', '      "filename": "a.txt",,'),
      own.replace("\n    }\n  ]", "\n    },\n  ]"),
      own.replace('"filename": "a.txt"', '"filename": "a.txt'),
      own + "x",
    ])
      await expect(parseProjectText(bad)).rejects.toThrow(SyntaxError);
  });
});
