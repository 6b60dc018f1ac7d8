// The span model page: the model's status with a reload, and its settings.

import { useEffect, useEffectEvent, useState } from "react";
import { errorText } from "../bridge/errors";
import { Button } from "../components";
import { translate as t } from "../i18n/i18n";
import { Check, Field, FormBody, NumberField, SettingsFrame, asText, useFormPage } from "./common";
import { SECTIONS, spanModelInfo, spanModelReload } from "./api";
import { countField } from "./fields";
import { LabelChips } from "./LabelChips";
import { modelStateText } from "./modelState";

/**
 * The section's form and the model's status: refreshed once the section has
 * loaded, with one reload then when the model is switched on but not loaded.
 */
function useSpanModel() {
  const [state, setState] = useState("NOT_LOADED");
  const [device, setDevice] = useState("cpu");
  const page = useFormPage(SECTIONS.gliner, "gliner.saved", (s) => ({
    enabled: s.enabled,
    model: s.model,
    batchSize: countField(s.batch_size),
    confidenceThreshold: s.confidence_threshold,
    device: s.device || "auto",
    labels: s.labels,
  }));

  async function refresh(): Promise<string | undefined> {
    try {
      const reply = await spanModelInfo();
      if (!reply?.success || !reply.data || !page.alive.current) return undefined;
      const d = reply.data;
      const next = d.state !== undefined && d.state !== null ? String(d.state) : "NOT_LOADED";
      setState(next);
      setDevice(asText(d.resolved_device) || asText(d.device) || "cpu");
      const loadError = asText(d.load_error);
      page.setError(loadError.trim() ? errorText(loadError) : "");
      return next;
    } catch {
      return undefined;
    }
  }

  async function reloadModel(): Promise<void> {
    const reply = await spanModelReload();
    if (!reply?.success) throw new Error(reply?.error?.message || t("gliner.reloadFailed"));
  }

  // After the section has loaded: a status refresh, and one reload when the
  // model is switched on but not loaded.
  const onLoaded = useEffectEvent(async () => {
    const enabled = page.section?.enabled === true;
    const first = (await refresh()) ?? state;
    if (!enabled || !["NOT_LOADED", "FAILED"].includes(first)) return;
    page.setBusy(true);
    try {
      const reply = await spanModelReload();
      if (!reply?.success && page.alive.current) {
        page.setError(reply?.error?.message ? errorText(reply.error.message) : t("gliner.reloadFailed"));
      }
      const after = await refresh();
      if (after === "READY" && page.alive.current) page.setInfo(t("gliner.reloaded"));
    } catch (e) {
      if (page.alive.current) page.setError(errorText(e));
    } finally {
      if (page.alive.current) page.setBusy(false);
    }
  });
  const loaded = page.section !== undefined;
  useEffect(() => {
    if (loaded) void onLoaded();
  }, [loaded]);

  async function reloadButton() {
    page.setBusy(true);
    page.setInfo("");
    page.setError("");
    try {
      await reloadModel();
      if (page.alive.current) page.setInfo(t("gliner.reloaded"));
      await refresh();
    } catch (e) {
      if (page.alive.current) page.setError(errorText(e));
    } finally {
      if (page.alive.current) page.setBusy(false);
    }
  }

  return { page, state, device, refresh, reloadButton };
}

export function GlinerPage({ onBack }: { onBack: () => void }) {
  const { page, state, device, refresh, reloadButton } = useSpanModel();
  return (
    <SettingsFrame titleKey="gliner.title" leadKey="gliner.lead" onBack={onBack}>
      {page.section ? (
        <section className="settings-card settings-status">
          <h2>{t("common.status")}</h2>
          <dl className="settings-values">
            <dt>{t("gliner.state")}</dt>
            <dd data-value="state">{modelStateText(state)}</dd>
            <dt>{t("gliner.model")}</dt>
            <dd>{page.section.model}</dd>
            <dt>{t("gliner.device")}</dt>
            <dd>{device.toUpperCase()}</dd>
          </dl>
          <Button size="sm" disabled={page.busy} onClick={() => void reloadButton()}>
            {t("gliner.reload")}
          </Button>
        </section>
      ) : null}
      <FormBody page={page} onSave={() => void page.save(async () => void (await refresh()))}>
        {(s) => (
          <>
            <Check label={t("gliner.enabled")} checked={s.enabled} onChange={(v) => page.edit("enabled", v)} />
            <Field label={t("gliner.model")}>
              <input value={s.model} onChange={(e) => page.edit("model", e.target.value)} />
            </Field>
            <NumberField
              label={`${t("gliner.threshold")} (${s.confidence_threshold.toFixed(2)})`}
              type="range"
              min={0}
              max={1}
              step={0.01}
              value={s.confidence_threshold}
              onChange={(v) => page.edit("confidence_threshold", Number(v))}
            />
            <NumberField
              label={t("gliner.batch")}
              min={1}
              value={s.batch_size}
              onChange={(v) => page.edit("batch_size", countField(v))}
            />
            <Field label={t("gliner.device")}>
              <select value={s.device || "auto"} onChange={(e) => page.edit("device", e.target.value)}>
                {["auto", "cpu", "cuda", "mps"].map((d) => (
                  <option key={d} value={d}>
                    {d}
                  </option>
                ))}
              </select>
            </Field>
            <LabelChips legend={t("gliner.labels")} selected={s.labels} onChange={(l) => page.edit("labels", l)} clearAlways />
          </>
        )}
      </FormBody>
    </SettingsFrame>
  );
}
