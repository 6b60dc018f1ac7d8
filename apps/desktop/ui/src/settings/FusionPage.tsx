// The fusion page: how much each detector's findings weigh and when two overlap.

import { translate as t } from "../i18n/i18n";
import { Check, FormBody, NumberField, SettingsFrame, useFormPage } from "./common";
import { SECTIONS, type SectionArgs } from "./api";
import { plainNumber } from "./fields";

const fusionFields = [
  ["regex_weight", "regexWeight", "fusion.regexWeight"],
  ["gliner_weight", "glinerWeight", "fusion.glinerWeight"],
  ["slm_weight", "slmWeight", "fusion.slmWeight"],
  ["overlap_iou_threshold", "overlapIouThreshold", "fusion.iou"],
] as const;

export function FusionPage({ onBack }: { onBack: () => void }) {
  const page = useFormPage(SECTIONS.fusion, "fusion.saved", (s) => {
    const args: SectionArgs<typeof SECTIONS.fusion> = { enabled: s.enabled };
    for (const [key, arg] of fusionFields) args[arg] = s[key];
    return args;
  });
  return (
    <SettingsFrame titleKey="fusion.title" leadKey="fusion.lead" onBack={onBack}>
      <FormBody page={page} onSave={() => void page.save()}>
        {(s) => (
          <>
            <Check label={t("fusion.enabled")} checked={s.enabled} onChange={(v) => page.edit("enabled", v)} />
            {fusionFields.map(([key, , label]) => (
              <NumberField
                key={key}
                label={t(label)}
                min={0}
                max={1}
                step={0.05}
                value={s[key]}
                onChange={(v) => page.edit(key, plainNumber(v))}
              />
            ))}
          </>
        )}
      </FormBody>
    </SettingsFrame>
  );
}
