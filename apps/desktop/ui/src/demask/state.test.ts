import { describe, expect, it } from "vitest";
import type { Job } from "../jobs/types";
import { demaskReducer, initialDemaskState, jobsWithRows, type DemaskAction, type DemaskState } from "./state";

const row = (replacement: string, original: string) => ({ label: "شخص", replacement, original });

function job(id: string, extra: Partial<Job> = {}): Job {
  return { id, path: `/d/${id}.txt`, filename: `${id}.txt`, status: "completed", progress: 100, ...extra };
}

const jobs = (): Job[] => [
  job("plain"),
  job("mapped", { demaskMapping: [row("[P-1]", "Ali")], maskedExportPath: "/out/mapped.DOCX" }),
  job("other", { demaskMapping: [row("[P-2]", "Sara")], maskedExportPath: "/out/other.txt" }),
];

const run = (actions: DemaskAction[], start: DemaskState = initialDemaskState(jobs())) => actions.reduce(demaskReducer, start);

describe("demask state", () => {
  it("opens on the first job with a map, its rows and its masked Word export, originals hidden", () => {
    expect(initialDemaskState(jobs())).toMatchObject({
      selectedId: "mapped",
      rows: [row("[P-1]", "Ali")],
      maskedFile: "/out/mapped.DOCX",
      mode: "document",
      revealed: false,
    });
    expect(initialDemaskState([job("a"), job("b")])).toMatchObject({ selectedId: "a", rows: [], maskedFile: null });
    expect(initialDemaskState([])).toMatchObject({ selectedId: null, rows: [] });
  });

  it("choosing a job drops unsaved rows, the result and both lines, and takes only a Word export as the file", () => {
    const edited = run([
      { type: "editRow", index: 0, field: "original", value: "Omar" },
      { type: "result", data: { demasked_text: "Omar came", warnings: ["w"] } },
      { type: "success", notice: { key: "demask.copied" } },
      { type: "error", message: "x" },
    ]);
    const chosen = demaskReducer(edited, { type: "choose", jobs: jobs(), id: "other" });
    expect(chosen).toMatchObject({
      selectedId: "other",
      rows: [row("[P-2]", "Sara")],
      result: "",
      warnings: [],
      success: null,
      error: "",
      maskedFile: null,
    });
    expect(demaskReducer(chosen, { type: "choose", jobs: jobs(), id: "mapped" }).rows).toEqual([row("[P-1]", "Ali")]);
  });

  it("follows the job list: a removed job gives way to the first with a map; a new Word export becomes the file", () => {
    const s = run([{ type: "choose", jobs: jobs(), id: "plain" }]);
    const gone = demaskReducer(s, { type: "jobs", jobs: jobs().slice(1) });
    expect(gone).toMatchObject({ selectedId: "mapped", rows: [row("[P-1]", "Ali")], maskedFile: "/out/mapped.DOCX" });
    expect(demaskReducer(s, { type: "jobs", jobs: [] })).toBe(s);
    expect(demaskReducer(s, { type: "jobs", jobs: jobs() })).toBe(s);
    const exported = jobs().map((j) => (j.id === "plain" ? { ...j, maskedExportPath: "/out/plain.docx" } : j));
    expect(demaskReducer(s, { type: "jobs", jobs: exported }).maskedFile).toBe("/out/plain.docx");
  });

  it("switches to text mode only when the worker says it cannot restore documents", () => {
    expect(run([{ type: "docAvailable", available: false }])).toMatchObject({ mode: "text", docAvailable: false });
    expect(run([{ type: "docAvailable", available: undefined }]).mode).toBe("document");
    expect(
      run([
        { type: "mode", mode: "text" },
        { type: "docAvailable", available: true },
      ]).mode,
    ).toBe("text");
  });

  it("edits, adds and removes rows by position", () => {
    const s = run([
      { type: "addRow" },
      { type: "editRow", index: 1, field: "replacement", value: "[P-9]" },
      { type: "removeRow", index: 0 },
    ]);
    expect(s.rows).toEqual([{ label: "", replacement: "[P-9]", original: "" }]);
  });

  it("a run clears both lines and the warnings; a document restore keeps the earlier result when it gives no text", () => {
    const s = run([
      { type: "result", data: { demasked_text: "before", warnings: ["old"] } },
      { type: "error", message: "x" },
      { type: "begin" },
    ]);
    expect(s).toMatchObject({ busy: true, error: "", success: null, warnings: [], result: "before" });
    expect(
      demaskReducer(s, { type: "result", data: { warnings: "bad" as unknown as string[] }, keepResult: true }),
    ).toMatchObject({
      result: "before",
      warnings: [],
    });
    expect(demaskReducer(s, { type: "result", data: { warnings: ["w"] } })).toMatchObject({ result: "", warnings: ["w"] });
    expect(demaskReducer(s, { type: "finish" }).busy).toBe(false);
  });

  it("writes the rows back onto the selected job only, an empty map as none", () => {
    const list = jobs();
    const edited = run([{ type: "editRow", index: 0, field: "original", value: "Omar" }]);
    const out = jobsWithRows(list, edited, { maskedExportPath: "/out/new.docx" });
    expect(out[1]).toMatchObject({ demaskMapping: [row("[P-1]", "Omar")], maskedExportPath: "/out/new.docx" });
    expect(out[0]).toBe(list[0]);
    expect(out[2]).toBe(list[2]);
    expect(jobsWithRows(list, { ...edited, rows: [] })[1].demaskMapping).toBeUndefined();
    expect(jobsWithRows(list, { selectedId: null, rows: [] })).toBe(list);
  });
});
