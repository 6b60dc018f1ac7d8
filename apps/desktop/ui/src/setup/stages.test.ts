import { describe, expect, it } from "vitest";
import {
  applyInstallProgress,
  applyModelsProgress,
  bytePercent,
  currentStepNumber,
  initialStages,
  isEngineReady,
  missingModels,
  type Stage,
} from "./stages";

const st = (r: string, o: string, g: string): Stage[] =>
  initialStages().map((s, i) => {
    const v = [r, o, g][i].split(":");
    return v[1] === undefined
      ? { id: s.id, status: v[0] as Stage["status"] }
      : { id: s.id, status: v[0] as Stage["status"], percent: Number(v[1]) };
  });

describe("setup stages", () => {
  it("start pending, or with the runtime done when it is skipped", () => {
    expect(initialStages()).toEqual(st("pending", "pending", "pending"));
    expect(initialStages(true)).toEqual(st("done:100", "pending", "pending"));
  });

  it.each([
    [50, 200, 25],
    [1, 3, 33],
    [300, 200, 100],
    [5, 0, undefined],
    [5, -1, undefined],
    ["5", 10, undefined],
  ])("byte percent of %j over %j is %j", (done, total, expected) => {
    expect(bytePercent(done, total)).toBe(expected);
  });

  it("install progress moves the runtime bar, indeterminate while the total is 0", () => {
    const s0 = st("active", "pending", "pending");
    expect(applyInstallProgress(s0, { stage: "download", bytes_done: 10, bytes_total: 40 })).toEqual(
      st("active:25", "pending", "pending"),
    );
    expect(applyInstallProgress(s0, { stage: "download", bytes_done: 10, bytes_total: 0 })).toEqual(
      st("active", "pending", "pending"),
    );
    expect(applyInstallProgress(s0, { stage: "done" })).toEqual(st("done:100", "pending", "pending"));
  });

  it.each<[string, Stage[], Parameters<typeof applyModelsProgress>[1], Stage[]]>([
    [
      "percent 42.6 kept unrounded",
      st("done:100", "active", "pending"),
      { stage: "download", name: "OCR", percent: 42.6 },
      st("done:100", "active:42.6", "pending"),
    ],
    [
      "percent clamped",
      st("done:100", "active", "pending"),
      { stage: "download", name: "ocr", percent: 140 },
      st("done:100", "active:100", "pending"),
    ],
    [
      "bytes when no percent",
      st("done:100", "pending", "pending"),
      { stage: "download", name: "gliner", bytes_done: 1, bytes_total: 4 },
      st("done:100", "done:100", "active:25"),
    ],
    [
      "non-finite percent falls back to bytes",
      st("active", "pending", "pending"),
      { stage: "x", name: "ocr", percent: NaN, bytes_done: 1, bytes_total: 2 },
      st("done:100", "active:50", "pending"),
    ],
    [
      "a nameless event starts ocr",
      st("active:30", "pending", "pending"),
      { stage: "start" },
      st("done:100", "active", "pending"),
    ],
    [
      "name model keeps a done ocr",
      st("done:100", "done:100", "active:10"),
      { stage: "x", name: "model" },
      st("done:100", "done:100", "active:10"),
    ],
    [
      "failed marks the active stage",
      st("done:100", "active:40", "pending"),
      { stage: "failed", name: "ocr", percent: 40 },
      st("done:100", "failed:40", "pending"),
    ],
    [
      "failed without an active stage marks gliner",
      st("done:100", "done:100", "pending"),
      { stage: "failed" },
      st("done:100", "done:100", "failed"),
    ],
    ["done completes everything", st("active", "pending", "pending"), { stage: "done" }, st("done:100", "done:100", "done:100")],
    [
      "another name changes nothing",
      st("done:100", "active", "pending"),
      { stage: "x", name: "slm", percent: 5 },
      st("done:100", "active", "pending"),
    ],
  ])("models progress: %s", (_name, before, payload, after) => {
    expect(applyModelsProgress(before, payload)).toEqual(after);
  });

  it("counts a model as in place only when AVAILABLE; ready needs a running worker", () => {
    const status = (running: boolean, ocr?: string, gliner?: string) => ({
      running,
      models: [...(ocr ? [{ name: "ocr", state: ocr }] : []), ...(gliner ? [{ name: "gliner", state: gliner }] : [])],
    });
    expect(missingModels(status(true, "AVAILABLE"))).toEqual(["gliner"]);
    expect(missingModels(status(true, "FAILED", "NOT_FOUND"))).toEqual(["ocr", "gliner"]);
    expect(missingModels(status(true, "DOWNLOADING", "AVAILABLE"))).toEqual(["ocr"]);
    expect(missingModels(status(true, "AVAILABLE", "AVAILABLE"))).toEqual([]);
    expect(isEngineReady(status(true, "AVAILABLE", "AVAILABLE"))).toBe(true);
    expect(isEngineReady(status(false, "AVAILABLE", "AVAILABLE"))).toBe(false);
  });

  it("numbers the step by the active stage, else one past the done ones", () => {
    expect(currentStepNumber(st("done:100", "active", "pending"))).toBe(2);
    expect(currentStepNumber(st("pending", "pending", "pending"))).toBe(1);
    expect(currentStepNumber(st("done:100", "done:100", "pending"))).toBe(3);
  });
});
