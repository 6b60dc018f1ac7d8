// The language model page's state: the model's status, the download that
// enabling it may start (with its progress), saving and reloading.

import { useEffect, useEffectEvent, useState } from "react";
import { listen, type Unlisten } from "../bridge/bridge";
import type { CommandResult, SlmConfig } from "../bridge/commands.gen";
import { errorText } from "../bridge/errors";
import { useAlive, useConfirm } from "../components";
import { translate as t } from "../i18n/i18n";
import { asText, useFormPage } from "./common";
import { SECTIONS, fetchLanguageModel, languageModelInfo, languageModelReload } from "./api";
import { countField } from "./fields";

type SlmStatus = { state: string; device: string; model: string; runtime: string; available: boolean };

/** What a model download reports while it runs ("models_download_progress"). */
type DownloadProgress = { stage?: string; message?: string; percent?: number };

/** Why a download did not give a usable model file, or undefined when it did. */
export function slmDownloadFailure(reply: CommandResult<"ensure_models"> | undefined): string | undefined {
  if (!reply?.success) return reply?.error?.message || t("slm.downloadFailed");
  const entry = (reply.data?.models ?? []).find((m) => m?.name === "slm");
  if (entry && entry.state === "AVAILABLE") return undefined;
  const detail = asText(entry?.detail).trim();
  if (detail.toLowerCase().includes("sha256")) return t("slm.integrityFailed");
  return detail || t("slm.downloadFailed");
}

/** The section's form, the model's status and the download in progress, if any. */
export function useSlmModel() {
  const confirm = useConfirm();
  const alive = useAlive();
  const page = useFormPage(SECTIONS.slm, "slm.saved", () => ({}));
  const [status, setStatus] = useState<SlmStatus>({
    state: "NOT_LOADED",
    device: "cpu",
    model: "Qwen2.5-3B-Instruct-Q4_K_M.gguf",
    runtime: "llama-cpp",
    available: false,
  });
  const [percent, setPercent] = useState<number | undefined>(undefined);
  const [startedAt, setStartedAt] = useState<number | undefined>(undefined);
  const [now, setNow] = useState(Date.now());

  useEffect(() => {
    if (startedAt === undefined) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [startedAt]);

  async function refresh() {
    try {
      const reply = await languageModelInfo();
      if (!reply?.success || !reply.data || !alive.current) return;
      const d = reply.data;
      setStatus({
        state: d.state !== undefined && d.state !== null ? String(d.state) : "NOT_LOADED",
        device: asText(d.resolved_device) || asText(d.device) || "cpu",
        model: asText(d.display_model) || "Qwen2.5-3B-Instruct-Q4_K_M.gguf",
        runtime: asText(d.runtime) || "llama-cpp",
        available: d.unavailable !== true,
      });
    } catch {
      /* a failed refresh changes nothing */
    }
  }

  const loaded = page.section !== undefined;
  const refreshOnLoad = useEffectEvent(() => void refresh());
  useEffect(() => {
    if (loaded) refreshOnLoad();
  }, [loaded]);

  const args = (form: SlmConfig, enabled = form.enabled) => ({
    enabled,
    mode: form.mode || "completion",
    model: form.model,
    temperature: form.temperature,
    maxTokens: countField(form.max_tokens),
    batchSize: countField(form.batch_size),
    device: "cpu",
    skipDenseChunks: form.skip_dense_chunks,
    targetEntities: form.target_entities,
  });

  async function save() {
    const form = page.section;
    if (!form) return;
    const enabling = form.enabled === true;
    if (
      enabling &&
      !status.available &&
      !(await confirm({
        title: t("slm.enabled"),
        message: t("slm.downloadConfirm"),
        confirmLabel: t("common.confirm"),
        cancelLabel: t("common.cancel"),
      }))
    )
      return;
    page.setBusy(true);
    page.setInfo("");
    page.setError("");
    setPercent(undefined);
    setStartedAt(undefined);
    let unlisten: Unlisten | undefined;
    try {
      if (enabling) {
        page.setInfo(t("slm.downloading"));
        setStartedAt(Date.now());
        setNow(Date.now());
        unlisten = await listen<DownloadProgress>("models_download_progress", (e) => {
          const p = e.payload ?? {};
          if (!alive.current) return;
          if (typeof p.percent === "number" && Number.isFinite(p.percent)) setPercent(p.percent);
          if (typeof p.message === "string" && p.message) page.setInfo(p.message);
          else if (p.stage === "downloading" || p.stage === "starting") page.setInfo(t("slm.downloading"));
        }).catch(() => undefined);
        const reply = await fetchLanguageModel();
        const failure = slmDownloadFailure(reply);
        if (failure) throw new Error(failure);
      }
      const stored = await SECTIONS.slm.save(args(form));
      if (alive.current) {
        page.setSection({ ...stored, device: "cpu" });
        page.setInfo(t("slm.saved"));
      }
      if (enabling) {
        let reload: CommandResult<"slm_reload_model"> | undefined;
        try {
          reload = await languageModelReload();
        } catch {
          reload = undefined;
        }
        if (!reload?.success) {
          // The model came but does not load: switch the language model off again.
          const reverted = await SECTIONS.slm.save(args(form, false));
          if (alive.current) page.setSection({ ...reverted, device: "cpu" });
          throw new Error(reload?.error?.message || t("slm.loadFailed"));
        }
      }
      await refresh();
    } catch (e) {
      if (alive.current) page.setError(errorText(e));
    } finally {
      unlisten?.();
      if (alive.current) {
        setStartedAt(undefined);
        page.setBusy(false);
      }
    }
  }

  async function reloadButton() {
    page.setBusy(true);
    page.setInfo("");
    page.setError("");
    try {
      const reply = await languageModelReload();
      if (!reply?.success) throw new Error(reply?.error?.message || t("gliner.reloadFailed"));
      if (alive.current) page.setInfo(t("slm.reloaded"));
      await refresh();
    } catch (e) {
      if (alive.current) page.setError(errorText(e));
    } finally {
      if (alive.current) page.setBusy(false);
    }
  }
  return { page, status, percent, startedAt, now, save, reloadButton };
}
