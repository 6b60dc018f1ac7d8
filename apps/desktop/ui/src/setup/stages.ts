// The three first-run setup stages and how progress events move them.
import type { ModelStatusEntry, PythonEngineStatus } from "../bridge/commands.gen";

export type StageId = "runtime" | "ocr" | "gliner";
export type StageStatus = "pending" | "active" | "done" | "failed";
export type Stage = { id: StageId; status: StageStatus; percent?: number; reason?: string };
export const STAGE_ORDER: readonly StageId[] = ["runtime", "ocr", "gliner"];

export type ModelInfo = ModelStatusEntry;
export type EngineStatus = Pick<PythonEngineStatus, "running" | "models">;

export function initialStages(skipRuntime = false): Stage[] {
  return STAGE_ORDER.map((id) =>
    id === "runtime" && skipRuntime ? { id, status: "done", percent: 100 } : { id, status: "pending" },
  );
}

function set(stages: Stage[], id: StageId, status: StageStatus, percent?: number): Stage[] {
  return stages.map((s) => (s.id === id ? { id, status, percent } : s));
}

/** Every stage before the given one that is not done becomes done at 100. */
export function markDoneBefore(stages: Stage[], id: StageId): Stage[] {
  const limit = STAGE_ORDER.indexOf(id);
  return stages.map((s) =>
    STAGE_ORDER.indexOf(s.id) < limit && s.status !== "done" ? { id: s.id, status: "done", percent: 100 } : s,
  );
}

/** Rounded percentage of done over total, at most 100; none for a total of 0 or less. */
export function bytePercent(done: unknown, total: unknown): number | undefined {
  if (typeof done !== "number" || typeof total !== "number" || !(total > 0)) return undefined;
  return Math.min(100, Math.round((done / total) * 100));
}

export type InstallProgress = { stage?: string; bytes_done?: number; bytes_total?: number; message?: string };

export function applyInstallProgress(stages: Stage[], p: InstallProgress): Stage[] {
  const next = markDoneBefore(stages, "runtime");
  if (p.stage === "done") return set(next, "runtime", "done", 100);
  return set(next, "runtime", "active", bytePercent(p.bytes_done, p.bytes_total));
}

export type ModelsProgress = {
  stage?: string;
  message?: string;
  name?: string | null;
  percent?: number | null;
  bytes_done?: number | null;
  bytes_total?: number | null;
};

function modelPercent(p: ModelsProgress): number | undefined {
  if (typeof p.percent === "number" && Number.isFinite(p.percent)) return Math.min(100, Math.max(0, p.percent));
  return bytePercent(p.bytes_done, p.bytes_total);
}

export function applyModelsProgress(stages: Stage[], p: ModelsProgress): Stage[] {
  const name = typeof p.name === "string" ? p.name.toLowerCase() : "";
  const percent = modelPercent(p);
  if (p.stage === "failed") {
    const active = stages.find((s) => s.status === "active");
    return set(stages, active ? active.id : "gliner", "failed", percent);
  }
  if (p.stage === "done") {
    return stages.map((s) => (s.status === "done" ? s : { id: s.id, status: "done", percent: 100 }));
  }
  if (name === "" || name === "model") {
    let next = set(markDoneBefore(stages, "ocr"), "runtime", "done", 100);
    if (next.find((s) => s.id === "ocr")?.status !== "done") next = set(next, "ocr", "active", undefined);
    return next;
  }
  if (name === "ocr") {
    return set(markDoneBefore(set(stages, "runtime", "done", 100), "ocr"), "ocr", "active", percent);
  }
  if (name === "gliner") {
    return set(set(set(stages, "runtime", "done", 100), "ocr", "done", 100), "gliner", "active", percent);
  }
  return stages;
}

/** A model counts as in place only when its state is AVAILABLE. */
export function isMissing(status: EngineStatus, name: string): boolean {
  const entry = (status.models ?? []).find((m) => m.name === name);
  return !entry || entry.state !== "AVAILABLE";
}

/** Missing default models, "ocr" before "gliner". */
export function missingModels(status: EngineStatus): StageId[] {
  return (["ocr", "gliner"] as const).filter((n) => isMissing(status, n));
}

export function isEngineReady(status: EngineStatus): boolean {
  return status.running === true && missingModels(status).length === 0;
}

/** The position shown as "Step {current} of 3". */
export function currentStepNumber(stages: Stage[]): number {
  const active = stages.findIndex((s) => s.status === "active");
  if (active >= 0) return active + 1;
  return Math.max(1, stages.filter((s) => s.status === "done").length + 1);
}

/** Percent shown for an active stage: clamped to 0..100. */
export function clampPercent(p: number): number {
  return Math.min(100, Math.max(0, p));
}

/**
 * The stages when the engine runs and models are missing: the models in place
 * are done, the first missing one is active.
 */
export function modelStages(missing: readonly StageId[]): Stage[] {
  const first = missing[0];
  return initialStages(true).map((s) =>
    s.id === "runtime"
      ? s
      : !missing.includes(s.id)
        ? { id: s.id, status: "done", percent: 100 }
        : s.id === first
          ? { id: s.id, status: "active" }
          : s,
  );
}

/**
 * The stages after a model fetch answered: each named model that FAILED marks
 * its own stage failed with its reason (the detail, else `fallback`), each
 * AVAILABLE one its stage done; the others stay as they are.
 */
export function applyModelResults(stages: Stage[], models: readonly ModelInfo[], fallback: string): Stage[] {
  return stages.map((s) => {
    const m = models.find((x) => typeof x.name === "string" && x.name.toLowerCase() === s.id);
    if (!m) return s;
    if (m.state === "FAILED") return { id: s.id, status: "failed", reason: m.detail || fallback };
    if (m.state === "AVAILABLE") return { id: s.id, status: "done", percent: 100 };
    return s;
  });
}
