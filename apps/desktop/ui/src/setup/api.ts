// Engine status, model and runtime commands and their progress events.
import { listen, type Unlisten } from "../bridge/bridge";
import { commandGuarded, type CommandResult } from "../bridge/commands.gen";
import type { EngineStatus, InstallProgress, ModelsProgress } from "./stages";

export type EnsureModelsReply = CommandResult<"ensure_models">;

export function pythonStatus(): Promise<EngineStatus> {
  return commandGuarded("python_status");
}

export function ensureModels(names?: string[]): Promise<EnsureModelsReply> {
  return commandGuarded("ensure_models", { names: names ?? null });
}

export function bootstrapAiRuntime(): Promise<EngineStatus> {
  return commandGuarded("bootstrap_ai_runtime");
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
