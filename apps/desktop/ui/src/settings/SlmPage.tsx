// The language model page: the model's status with a reload, the download
// progress, and its settings.

import { Button } from "../components";
import { translate as t } from "../i18n/i18n";
import { Check, Field, FormBody, NumberField, SettingsFrame } from "./common";
import { countField } from "./fields";
import { LabelChips } from "./LabelChips";
import { modelStateText } from "./modelState";
import { useSlmModel } from "./useSlmModel";

const slmModes = [
  ["completion", "slm.modeCompletion", "slm.modeHelpCompletion"],
  ["review", "slm.modeReview", "slm.modeHelpReview"],
  ["both", "slm.modeBoth", "slm.modeHelpBoth"],
] as const;

export function SlmPage({ onBack }: { onBack: () => void }) {
  const { page, status, percent, startedAt, now, save, reloadButton } = useSlmModel();
  const elapsed = startedAt === undefined ? 0 : Math.max(0, Math.floor((now - startedAt) / 1000));
  return (
    <SettingsFrame titleKey="slm.title" leadKey="slm.lead" onBack={onBack}>
      <p className="settings-note">{t("slm.downloadHint")}</p>
      {page.section ? (
        <section className="settings-card settings-status">
          <h2>{t("common.status")}</h2>
          <dl className="settings-values">
            <dt>{t("gliner.state")}</dt>
            <dd data-value="state">{modelStateText(status.state)}</dd>
            <dt>{t("slm.model")}</dt>
            <dd>{status.model}</dd>
            <dt>{t("slm.device")}</dt>
            <dd>
              {status.device.toLowerCase() === "cpu" && status.runtime === "llama-cpp"
                ? t("slm.deviceCpuOnly")
                : `${status.device.toUpperCase()} (${status.runtime})`}
            </dd>
          </dl>
          <Button
            size="sm"
            disabled={page.busy || !status.available || page.section.enabled !== true}
            onClick={() => void reloadButton()}
          >
            {t("slm.reload")}
          </Button>
        </section>
      ) : null}
      {startedAt !== undefined ? (
        <div className="settings-download">
          {percent === undefined ? <progress /> : <progress max={100} value={Math.min(100, Math.max(0, percent))} />}
          <span>
            {percent === undefined
              ? t("slm.downloadElapsed", { elapsed })
              : t("slm.downloadPercent", { percent: Math.round(percent), elapsed })}
          </span>
        </div>
      ) : null}
      <FormBody page={page} onSave={() => void save()}>
        {(s) => {
          const mode = s.mode || "completion";
          const help = slmModes.find(([m]) => m === mode)?.[2] ?? "slm.modeHelpCompletion";
          return (
            <>
              <Check
                label={t("slm.enabled")}
                checked={s.enabled}
                disabled={page.busy}
                onChange={(v) => page.edit("enabled", v)}
              />
              <Field label={t("slm.mode")} hint={t(help)}>
                <select value={mode} onChange={(e) => page.edit("mode", e.target.value)}>
                  {slmModes.map(([m, label]) => (
                    <option key={m} value={m}>
                      {t(label)}
                    </option>
                  ))}
                </select>
              </Field>
              <Check
                label={t("slm.skipDense")}
                checked={s.skip_dense_chunks}
                onChange={(v) => page.edit("skip_dense_chunks", v)}
              />
              <p className="settings-field__hint">{t("slm.skipDenseHelp")}</p>
              <Field label={t("slm.model")} hint={t("slm.modelInternalHint")}>
                <input value={s.model} onChange={(e) => page.edit("model", e.target.value)} />
              </Field>
              <NumberField
                label={`${t("slm.temperature")} (${s.temperature.toFixed(2)})`}
                type="range"
                min={0}
                max={2}
                step={0.05}
                value={s.temperature}
                onChange={(v) => page.edit("temperature", Number(v))}
              />
              <NumberField
                label={t("slm.maxTokens")}
                min={1}
                value={s.max_tokens}
                onChange={(v) => page.edit("max_tokens", countField(v))}
              />
              <NumberField
                label={t("gliner.batch")}
                min={1}
                value={s.batch_size}
                onChange={(v) => page.edit("batch_size", countField(v))}
              />
              <Field label={t("slm.device")} hint={t("slm.deviceHelp")}>
                <span className="settings-readonly">{t("slm.deviceCpuOnly")}</span>
              </Field>
              <LabelChips
                legend={t("slm.targets")}
                selected={s.target_entities}
                onChange={(l) => page.edit("target_entities", l)}
                clearAlways={false}
              />
            </>
          );
        }}
      </FormBody>
    </SettingsFrame>
  );
}
