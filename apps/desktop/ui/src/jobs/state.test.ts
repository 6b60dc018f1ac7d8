import { describe, expect, it } from "vitest";
import { jobsReducer, NO_JOBS, shownJob, type JobsAction, type JobsState } from "./state";
import type { Job } from "./types";

const job = (id: string, over: Partial<Job> = {}): Job => ({
  id,
  path: `/d/${id}.txt`,
  filename: `${id}.txt`,
  status: "pending",
  progress: 0,
  ...over,
});
const run = (state: JobsState, ...actions: JobsAction[]) => actions.reduce(jobsReducer, state);
const ids = (s: JobsState) => s.jobs.map((j) => j.id);

describe("the job list", () => {
  it("puts new jobs on top and shows the first of them; removing the shown job shows the newest", () => {
    let s = run(NO_JOBS, { type: "add", jobs: [job("a")] }, { type: "add", jobs: [job("b"), job("c")] });
    expect(ids(s)).toEqual(["b", "c", "a"]);
    expect(shownJob(s)?.id).toBe("b");
    s = run(s, { type: "select", id: "a" });
    expect(shownJob(s)?.id).toBe("a");
    s = run(s, { type: "remove", id: "c" });
    expect([ids(s), s.selectedId]).toEqual([["b", "a"], "a"]);
    s = run(s, { type: "remove", id: "a" });
    expect([ids(s), s.selectedId, shownJob(s)?.id]).toEqual([["b"], undefined, "b"]);
    expect(shownJob(run(s, { type: "remove", id: "b" }))).toBeUndefined();
    expect(run(s, { type: "add", jobs: [] })).toBe(s);
  });

  it("patches only the job of the id, even beside another job of the same path", () => {
    const s = run(NO_JOBS, { type: "add", jobs: [job("a"), job("b", { path: "/d/a.txt" })] });
    const next = run(s, { type: "patch", id: "b", patch: (j) => ({ progress: j.progress + 5, status: "ocr" }) });
    expect(next.jobs.map((j) => [j.status, j.progress])).toEqual([
      ["pending", 0],
      ["ocr", 5],
    ]);
    expect(next.jobs[0]).toBe(s.jobs[0]);
  });

  it("clearing a job's results keeps its identity and source, drops everything its run left, and shows it", () => {
    const done = job("a", {
      status: "failed",
      progress: 90,
      sourceTrusted: true,
      error: "boom",
      errorKey: "import.extractFailed",
      pipelineErrorStage: "pii",
      document: { document_id: "d", pages: [] },
      chunkCount: 1,
      results: { fused: { count: 2 } },
      maskedContent: "x",
      maskedReady: true,
      demaskMapping: [{ label: "", original: "x", replacement: "[P]" }],
      detectorWarnings: [{ detector: "slm", code: "X" }],
      lastExportFormat: "txt",
    });
    const s = run(
      NO_JOBS,
      { type: "add", jobs: [done, job("b")] },
      { type: "select", id: "b" },
      { type: "clearResults", id: "a" },
    );
    expect(s.jobs[0]).toEqual({ ...job("a"), sourceTrusted: true, maskedReady: false });
    expect(s.selectedId).toBe("a");
    expect(run(s, { type: "clearResults", id: "gone" })).toBe(s);
  });

  it("a new list keeps the pick while its job is in it", () => {
    const s = run(NO_JOBS, { type: "add", jobs: [job("a"), job("b")] }, { type: "select", id: "b" });
    expect(run(s, { type: "replace", jobs: [job("b", { progress: 3 })] }).selectedId).toBe("b");
    expect(run(s, { type: "replace", jobs: [job("c")] })).toEqual({ jobs: [job("c")], selectedId: undefined });
    expect(run(s, { type: "replace", jobs: [] })).toEqual({ jobs: [], selectedId: undefined });
  });

  it("moves only the job being extracted on an extraction event", () => {
    const s = run(NO_JOBS, {
      type: "add",
      jobs: [job("new", { path: "/d/a.txt" }), job("old", { path: "/d/a.txt", status: "completed" })],
    });
    const event = { filename: "a.txt", stage: "ocr_processing", current_page: 1, total_pages: 2 };
    const next = run(s, { type: "extraction", name: "document_extracting", event, extractingId: "new" });
    expect(next.jobs.map((j) => [j.status, j.ocrPage])).toEqual([
      ["ocr", 1],
      ["completed", undefined],
    ]);
    expect(
      run(s, { type: "extraction", name: "document_extracting", event: { ...event, filename: "b.txt" }, extractingId: "new" }),
    ).toBe(s);
  });
});
