// The text recognition page: languages, time limit, workers and what the output holds.

import { useState } from "react";
import { translate as t } from "../i18n/i18n";
import { Check, Field, FormBody, NumberField, SettingsFrame, useFormPage } from "./common";
import { SECTIONS } from "./api";
import { countField, parseLanguages, unitField } from "./fields";

export function OcrPage({ onBack }: { onBack: () => void }) {
  // The languages as typed; until the user types, the section's own (joined), or "ar, en" before it is read.
  const [typed, setTyped] = useState<string | undefined>(undefined);
  const page = useFormPage(SECTIONS.ocr, "ocr.saved", (s) => ({
    enabled: s.enabled,
    languages: parseLanguages(typed ?? s.languages.join(", ")),
    timeoutSeconds: countField(s.timeout_seconds),
    workers: countField(s.performance.workers),
    useGpu: s.performance.use_gpu,
    includeConfidence: s.output.include_confidence,
    includeBlocks: s.output.include_blocks,
    lowConfidenceThreshold: unitField(s.output.low_confidence_threshold),
  }));
  const languages = typed ?? page.section?.languages.join(", ") ?? "ar, en";
  // After a save the text is the answer's languages again.
  const saveOcr = () => page.save(() => setTyped(undefined));
  return (
    <SettingsFrame titleKey="ocr.title" leadKey="ocr.lead" onBack={onBack}>
      <FormBody page={page} onSave={() => void saveOcr()}>
        {(s) => (
          <>
            <Check label={t("ocr.enabled")} checked={s.enabled} onChange={(v) => page.edit("enabled", v)} />
            <Field label={t("ocr.languages")}>
              <input value={languages} placeholder={t("ocr.languagesPlaceholder")} onChange={(e) => setTyped(e.target.value)} />
            </Field>
            <NumberField
              label={t("ocr.timeout")}
              min={1}
              value={s.timeout_seconds}
              onChange={(v) => page.edit("timeout_seconds", countField(v))}
            />
            <NumberField
              label={t("ocr.workers")}
              min={1}
              value={s.performance.workers}
              onChange={(v) => page.edit("performance", { ...s.performance, workers: countField(v) })}
            />
            <Check
              label={t("ocr.gpu")}
              checked={s.performance.use_gpu}
              onChange={(v) => page.edit("performance", { ...s.performance, use_gpu: v })}
            />
            <Check
              label={t("ocr.includeConfidence")}
              checked={s.output.include_confidence}
              onChange={(v) => page.edit("output", { ...s.output, include_confidence: v })}
            />
            <Check
              label={t("ocr.includeBlocks")}
              checked={s.output.include_blocks}
              onChange={(v) => page.edit("output", { ...s.output, include_blocks: v })}
            />
            <NumberField
              label={t("ocr.lowConfidence")}
              min={0}
              max={1}
              step={0.05}
              value={s.output.low_confidence_threshold}
              onChange={(v) => page.edit("output", { ...s.output, low_confidence_threshold: unitField(v) })}
            />
            <p className="settings-readonly">{t("ocr.engine", { engine: s.engine })}</p>
          </>
        )}
      </FormBody>
    </SettingsFrame>
  );
}
