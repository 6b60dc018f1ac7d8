import { beforeAll, describe, expect, it } from "vitest";
import { buildCatalogues } from "../i18n/catalogues";
import { applyLocale, setCatalogues } from "../i18n/i18n";
import { patchJobs, applyJobPatch, jobTitle, newJobId, type Job } from "../jobs/types";
import { addStaged, rejectionText, stagePaths, stagingToasts } from "./staging";

beforeAll(() => {
  const { ar, en } = buildCatalogues();
  setCatalogues(ar, en);
  applyLocale("en");
});

const ok = async () => null;

describe("staging", () => {
  it("keeps at most the room left and names the surplus", async () => {
    const staged = Array.from({ length: 18 }, (_, i) => `/s/${i}`);
    const offered = Array.from({ length: 25 }, (_, i) => `/o/${i}`);
    const r = await stagePaths(offered, staged, ok, 100);
    expect(r.accepted).toEqual(["/o/0", "/o/1"]);
    expect(r.overflowToast).toBe("Queue is limited to 20 files. 23 file(s) were not added.");
  });

  it("a full queue stages nothing and names every offered path", async () => {
    const staged = Array.from({ length: 20 }, (_, i) => `/s/${i}`);
    const checked: string[] = [];
    const r = await stagePaths(["/a", "/b"], staged, async (p) => void checked.push(p), 100);
    expect(r).toEqual({ accepted: [], rejections: [], overflowToast: "Queue is limited to 20 files. 2 file(s) were not added." });
    expect(checked).toEqual([]);
  });

  it("skips paths already staged or offered twice, checking the others one by one", async () => {
    const checked: string[] = [];
    const r = await stagePaths(["/a", "/b", "/a", "/c"], ["/b"], async (p) => void checked.push(p), 100);
    expect(r.accepted).toEqual(["/a", "/c"]);
    expect(checked).toEqual(["/a", "/c"]);
  });

  it("adds accepted paths after the staged ones, none twice, and keeps the list when nothing is new", () => {
    const staged = ["/a", "/b"];
    expect(addStaged(staged, ["/c", "/a", "/c", "/d"])).toEqual(["/a", "/b", "/c", "/d"]);
    expect(addStaged(staged, ["/b"])).toBe(staged);
  });

  it("names the overflow and the first three refusals, then counts the rest", () => {
    const rejections = ["r1", "r2", "r3", "r4", "r5"];
    expect(stagingToasts({ accepted: [], rejections, overflowToast: "full" })).toEqual([
      "full",
      "r1",
      "r2",
      "r3",
      "2 more file(s) were rejected.",
    ]);
    expect(stagingToasts({ accepted: ["/a"], rejections: ["r1", "r2", "r3"] })).toEqual(["r1", "r2", "r3"]);
  });

  it.each([
    [{ error: "UNSUPPORTED_FORMAT", message: "x" }, "“b.exe” is not a supported format. Use one of the formats listed above."],
    [{ error: "FILE_TOO_LARGE", message: "x" }, "“b.exe” exceeds the 25 MB size limit. Choose a smaller file."],
    [{ error: "PERMISSION_DENIED", message: "Permission denied" }, "Could not add “b.exe”: Permission denied"],
    [{ error: "IO_ERROR", message: "" }, "Could not add “b.exe”: This document could not be read (corrupt or invalid)."],
    ["forbidden: outside the file scope", "Could not add “b.exe”: forbidden: outside the file scope"],
    [new Error("$& odd"), "Could not add “b.exe”: $& odd"],
  ])("refusal %j reads %j", (failure, text) => {
    expect(rejectionText("/d/b.exe", failure, 25)).toBe(text);
  });
});

describe("job patches", () => {
  it("merge into the job of the id only, remove fields set to nothing, and take functions of the job", () => {
    const jobs: Job[] = [
      { id: "1", path: "/a", filename: "a", status: "ocr", progress: 25, error: "old" },
      { id: "2", path: "/b", filename: "b", status: "pending", progress: 0 },
      { id: "3", path: "/a", filename: "a", status: "failed", progress: 10 },
    ];
    const next = patchJobs(jobs, "1", { status: "chunking", error: undefined });
    expect(next.map((j) => j.status)).toEqual(["chunking", "pending", "failed"]);
    expect(next[2]).toBe(jobs[2]);
    expect(next[0]).not.toHaveProperty("error");
    expect(next[1]).toBe(jobs[1]);
    expect(applyJobPatch(next[0], (j) => ({ progress: j.progress + 10 })).progress).toBe(35);
  });
});

describe("job titles", () => {
  it("name a later job of the same path by its number, oldest (lowest in the list) first", () => {
    const jobs: Job[] = [
      { id: "3", path: "/a", filename: "a.txt", status: "pending", progress: 0 },
      { id: "2", path: "/b", filename: "b.txt", status: "pending", progress: 0 },
      { id: "1", path: "/a", filename: "a.txt", status: "completed", progress: 100 },
    ];
    expect(jobs.map((j) => jobTitle(j, jobs))).toEqual(["a.txt (2)", "b.txt", "a.txt"]);
    expect(newJobId()).not.toBe(newJobId());
  });
});
