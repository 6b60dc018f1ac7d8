// Engine status, model and runtime commands and their progress events.
import { invokeGuarded, listen, type Unlisten } from "../bridge/bridge";
import type { EngineStatus, InstallProgress, ModelInfo, ModelsProgress } from "./stages";

export type EnsureModelsReply = {
  success: boolean;
  data?: { models?: ModelInfo[]; [key: string]: unknown } | null;
  error?: { code?: string; message?: string } | null;
};

export function pythonStatus(): Promise<EngineStatus> {
  return invokeGuarded<EngineStatus>("python_status");
}

export function ensureModels(names?: string[]): Promise<EnsureModelsReply> {
  return invokeGuarded<EnsureModelsReply>("ensure_models", { names: names ?? null });
}

export function bootstrapAiRuntime(): Promise<EngineStatus> {
  return invokeGuarded<EngineStatus>("bootstrap_ai_runtime");
}

export function onInstallProgress(callback: (p: InstallProgress) => void): Promise<Unlisten> {
  return listen<InstallProgress>("ai_engine_install_progress", (e) => {
    if (e.payload) callback(e.payload);
  });
}

export function onModelsProgress(callback: (p: ModelsProgress) => void): Promise<Unlisten> {
  return listen<ModelsProgress>("models_download_progress", (e) => {
    if (e.payload) callback(e.payload);
  });
}
