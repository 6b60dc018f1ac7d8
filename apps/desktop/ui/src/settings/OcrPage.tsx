// The text recognition page: languages, time limit, workers and what the output holds.

import { useEffect, useState } from "react";
import { translate as t } from "../i18n/i18n";
import {
  Check,
  Field,
  FormBody,
  NumberField,
  SettingsFrame,
  asBool,
  asList,
  asNum,
  asText,
  useFormPage,
  type Section,
} from "./common";
import { SECTIONS } from "./api";
import { countField, parseLanguages, unitField } from "./fields";

export function OcrPage({ onBack }: { onBack: () => void }) {
  const [languages, setLanguages] = useState("ar, en");
  const page = useFormPage(SECTIONS.ocr, "ocr.saved", (s) => {
    const perf = (s.performance ?? {}) as Section;
    const out = (s.output ?? {}) as Section;
    return {
      enabled: asBool(s.enabled),
      languages: parseLanguages(languages),
      timeoutSeconds: countField(asNum(s.timeout_seconds, 1)),
      workers: countField(asNum(perf.workers, 1)),
      useGpu: asBool(perf.use_gpu),
      includeConfidence: asBool(out.include_confidence),
      includeBlocks: asBool(out.include_blocks),
      lowConfidenceThreshold: unitField(asNum(out.low_confidence_threshold, 0)),
    };
  });
  const s = page.section ?? {};
  const perf = (s.performance ?? {}) as Section;
  const out = (s.output ?? {}) as Section;
  // The languages text is taken from the section as read, and rebuilt from the answer after a save.
  const loaded = page.section !== undefined;
  useEffect(() => {
    if (page.section) setLanguages(asList(page.section.languages).join(", "));
  }, [loaded]);
  const saveOcr = () => page.save((stored) => setLanguages(asList(stored.languages).join(", ")));
  const editNested = (group: "performance" | "output", key: string, value: unknown) =>
    page.setSection((sec) => (sec ? { ...sec, [group]: { ...((sec[group] ?? {}) as Section), [key]: value } } : sec));
  return (
    <SettingsFrame titleKey="ocr.title" leadKey="ocr.lead" onBack={onBack}>
      <FormBody page={page} onSave={() => void saveOcr()}>
        <Check label={t("ocr.enabled")} checked={asBool(s.enabled)} onChange={(v) => page.edit("enabled", v)} />
        <Field label={t("ocr.languages")}>
          <input value={languages} placeholder={t("ocr.languagesPlaceholder")} onChange={(e) => setLanguages(e.target.value)} />
        </Field>
        <NumberField
          label={t("ocr.timeout")}
          min={1}
          value={asNum(s.timeout_seconds, 1)}
          onChange={(v) => page.edit("timeout_seconds", countField(v))}
        />
        <NumberField
          label={t("ocr.workers")}
          min={1}
          value={asNum(perf.workers, 1)}
          onChange={(v) => editNested("performance", "workers", countField(v))}
        />
        <Check label={t("ocr.gpu")} checked={asBool(perf.use_gpu)} onChange={(v) => editNested("performance", "use_gpu", v)} />
        <Check
          label={t("ocr.includeConfidence")}
          checked={asBool(out.include_confidence)}
          onChange={(v) => editNested("output", "include_confidence", v)}
        />
        <Check
          label={t("ocr.includeBlocks")}
          checked={asBool(out.include_blocks)}
          onChange={(v) => editNested("output", "include_blocks", v)}
        />
        <NumberField
          label={t("ocr.lowConfidence")}
          min={0}
          max={1}
          step={0.05}
          value={asNum(out.low_confidence_threshold, 0)}
          onChange={(v) => editNested("output", "low_confidence_threshold", unitField(v))}
        />
        <p className="settings-readonly">{t("ocr.engine", { engine: asText(s.engine) })}</p>
      </FormBody>
    </SettingsFrame>
  );
}
