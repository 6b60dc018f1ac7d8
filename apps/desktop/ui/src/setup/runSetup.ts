// One first-run setup run: check the engine, install or fetch what is
// missing, and report phase, stages and errors through the callbacks.
import { waitForBridge, type Unlisten } from "../bridge/bridge";
import { errorText } from "../bridge/errors";
import { translate } from "../i18n/i18n";
import { STORAGE_SETUP_CELEBRATED, storageGet, storageSet } from "../storage";
import { bootstrapAiRuntime, ensureModels, onInstallProgress, onModelsProgress, pythonStatus } from "./api";
import {
  applyInstallProgress,
  applyModelResults,
  modelStages,
  applyModelsProgress,
  initialStages,
  isEngineReady,
  missingModels,
  type EngineStatus,
  type Stage,
} from "./stages";

export type SetupPhase = "checking" | "installing" | "complete" | "error" | "ready";

export type SetupCallbacks = {
  setPhase: (phase: SetupPhase) => void;
  /** Always computes from the newest list. */
  updateStages: (update: (stages: Stage[]) => Stage[]) => void;
  setError: (error: string | undefined) => void;
};

export const STATUS_POLL_MS = 150;
export const STATUS_WINDOW_MS = 4000;

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** Starts a run; the returned function stops it and drops its listeners. */
export function startSetup(cb: SetupCallbacks): () => void {
  let alive = true;
  const unlistens: Unlisten[] = [];
  const stop = () => {
    alive = false;
    for (const u of unlistens.splice(0)) u();
  };
  const keep = (p: Promise<Unlisten>) =>
    p.then(
      (u) => (alive ? unlistens.push(u) : u()),
      () => undefined,
    );

  void (async () => {
    if (!(await waitForBridge())) {
      if (alive) cb.setPhase("ready");
      return;
    }
    if (!alive) return;
    keep(onInstallProgress((p) => alive && cb.updateStages((s) => applyInstallProgress(s, p))));
    keep(onModelsProgress((p) => alive && cb.updateStages((s) => applyModelsProgress(s, p))));
    try {
      const started = Date.now();
      let status: EngineStatus = await pythonStatus();
      while (alive && !isEngineReady(status) && Date.now() - started < STATUS_WINDOW_MS) {
        await sleep(STATUS_POLL_MS);
        if (!alive) return;
        status = await pythonStatus();
      }
      if (!alive) return;
      if (isEngineReady(status)) {
        storageSet(STORAGE_SETUP_CELEBRATED, "1");
        cb.setPhase("ready");
        return;
      }
      const missing = missingModels(status);
      const running = status.running === true;
      cb.setPhase("installing");
      cb.updateStages(() =>
        running
          ? modelStages(missing)
          : initialStages(false).map((s) => (s.id === "runtime" ? { id: s.id, status: "active" } : s)),
      );
      if (!running) {
        await bootstrapAiRuntime();
      } else {
        const reply = await ensureModels(missing);
        if (!reply || reply.success === false) {
          throw new Error(reply?.error?.message || translate("aiEngine.bootstrapFailed"));
        }
        const models = reply.data?.models ?? [];
        const failed = models.filter((m) => m.state === "FAILED");
        if (failed.length > 0) {
          // Each failed model marks its own stage, with its reason.
          cb.updateStages((s) => applyModelResults(s, models, translate("aiEngine.bootstrapFailed")));
          throw new Error(translate("setup.modelsFailed"));
        }
      }
      if (!alive) return;
      cb.updateStages((s) => s.map((x) => ({ id: x.id, status: "done", percent: 100 })));
      cb.setPhase(storageGet(STORAGE_SETUP_CELEBRATED) === "1" ? "ready" : "complete");
    } catch (e) {
      if (!alive) return;
      cb.setError(errorText(e));
      cb.setPhase("error");
      cb.updateStages((s) =>
        s.some((x) => x.status === "failed") ? s : s.map((x) => (x.status === "active" ? { ...x, status: "failed" } : x)),
      );
    }
  })();

  return stop;
}
