// The masking page: whether masking is on, the default strategy and the placeholder.

import { translate as t } from "../i18n/i18n";
import { Check, Field, FormBody, SettingsFrame, useFormPage } from "./common";
import { SECTIONS } from "./api";

const strategies = [
  ["placeholder", "masking.strategyPlaceholder"],
  ["blackbox", "masking.strategyBlackbox"],
  ["hash", "masking.strategyHash"],
  ["synthetic", "masking.strategySynthetic"],
] as const;

export function MaskingPage({ onBack }: { onBack: () => void }) {
  const page = useFormPage(SECTIONS.masking, "masking.saved", (s) => ({
    enabled: s.enabled,
    defaultStrategy: s.default_strategy,
    placeholder: s.placeholder,
    preserveLength: s.preserve_length,
  }));
  return (
    <SettingsFrame titleKey="masking.title" leadKey="masking.lead" onBack={onBack}>
      <FormBody page={page} onSave={() => void page.save()}>
        {(s) => (
          <>
            <Check label={t("masking.enabled")} checked={s.enabled} onChange={(v) => page.edit("enabled", v)} />
            <Field label={t("masking.defaultStrategy")}>
              <select value={s.default_strategy} onChange={(e) => page.edit("default_strategy", e.target.value)}>
                {strategies.map(([v, k]) => (
                  <option key={v} value={v}>
                    {t(k)}
                  </option>
                ))}
              </select>
            </Field>
            {s.default_strategy === "blackbox" ? <p className="settings-note">{t("masking.blackboxNote")}</p> : null}
            <Field label={t("masking.placeholder")}>
              <input value={s.placeholder} onChange={(e) => page.edit("placeholder", e.target.value)} />
            </Field>
            <Check
              label={t("masking.preserveLength")}
              checked={s.preserve_length}
              onChange={(v) => page.edit("preserve_length", v)}
            />
          </>
        )}
      </FormBody>
    </SettingsFrame>
  );
}
