// The simpler settings pages: appearance, privacy, masking, OCR, chunking, fusion.

import { useEffect, useState } from "react";
import { errorText } from "../bridge/errors";
import { Button, useAlive, useConfirm, useToast } from "../components";
import { cleanupTemps } from "../export/api";
import { translate as t, type Locale } from "../i18n/i18n";
import { isExternalAiHandoffEnabled, setExternalAiHandoffEnabled } from "../preview/handoff";
import { applyTheme, type Theme } from "../theme";
import { Check, Field, FormBody, Lines, SettingsFrame, asBool, asList, asNum, asText, useFormPage, type Section } from "./common";
import { SECTIONS, chunkInfo, type SectionArgs } from "./api";
import { countField, parseLanguages, plainNumber, unitField } from "./fields";

const themes: Theme[] = ["system", "light", "dark"];

export function AppearancePage(props: {
  onBack: () => void;
  onThemeChange: (theme: Theme) => void;
  locale: Locale;
  onLocaleChange: (locale: Locale) => void;
}) {
  const alive = useAlive();
  const [theme, setTheme] = useState<Theme>("system");
  const [busy, setBusy] = useState(false);
  /** The success line's catalogue key: drawn in the language current when shown. */
  const [info, setInfo] = useState("");
  const [error, setError] = useState("");
  useEffect(() => {
    SECTIONS.appearance.load().then(
      (s) => {
        const v = asText(s?.theme);
        if (alive.current) setTheme(themes.includes(v as Theme) ? (v as Theme) : "system");
      },
      (e) => alive.current && setError(errorText(e)),
    );
  }, []);

  function choose(next: Theme) {
    setTheme(next);
    applyTheme(next);
  }

  async function save() {
    setBusy(true);
    setInfo("");
    setError("");
    try {
      const stored = await SECTIONS.appearance.save({ theme });
      const v = asText(stored?.theme);
      const applied = themes.includes(v as Theme) ? (v as Theme) : theme;
      applyTheme(applied);
      props.onThemeChange(applied);
      if (alive.current) {
        setTheme(applied);
        setInfo("appearance.saved");
      }
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setBusy(false);
    }
  }

  return (
    <SettingsFrame titleKey="appearance.title" leadKey="appearance.lead" onBack={props.onBack}>
      <fieldset className="settings-group">
        <legend>{t("appearance.theme")}</legend>
        {themes.map((v) => (
          <label key={v} className="settings-check">
            <input type="radio" name="theme" value={v} checked={theme === v} onChange={() => choose(v)} />
            {t(`appearance.${v}`)}
          </label>
        ))}
      </fieldset>
      <fieldset className="settings-group">
        <legend>{t("appearance.language")}</legend>
        {(["ar", "en"] as const).map((v) => (
          <label key={v} className="settings-check">
            <input type="radio" name="locale" value={v} checked={props.locale === v} onChange={() => props.onLocaleChange(v)} />
            <span lang={v}>{t(v === "ar" ? "appearance.languageAr" : "appearance.languageEn")}</span>
          </label>
        ))}
      </fieldset>
      <div className="settings-actions">
        <Button variant="primary" disabled={busy} onClick={() => void save()}>
          {busy ? t("common.loading") : t("common.save")}
        </Button>
      </div>
      <Lines info={info ? t(info) : ""} error={error} />
    </SettingsFrame>
  );
}

type Consent = "unset" | "accepted" | "declined";

export function PrivacyPage(props: { onBack: () => void; onClearLocalData: () => void }) {
  const alive = useAlive();
  const confirm = useConfirm();
  const { push } = useToast();
  const [consent, setConsent] = useState<Consent>("unset");
  const [handoff, setHandoff] = useState(() => isExternalAiHandoffEnabled());
  const [busy, setBusy] = useState(false);
  const [info, setInfo] = useState("");
  const [error, setError] = useState("");
  const readConsent = (v: unknown, fallback: Consent): Consent =>
    v === "accepted" || v === "declined" || v === "unset" ? v : v ? fallback : "unset";

  useEffect(() => {
    SECTIONS.privacy.load().then(
      (s) => alive.current && setConsent(readConsent(s?.telemetry_consent, "unset")),
      (e) => alive.current && setError(errorText(e)),
    );
  }, []);

  async function save() {
    setBusy(true);
    setInfo("");
    setError("");
    try {
      const stored = await SECTIONS.privacy.save({ telemetryConsent: consent });
      const next = stored?.telemetry_consent ? readConsent(stored.telemetry_consent, consent) : consent;
      setExternalAiHandoffEnabled(handoff);
      if (alive.current) {
        setConsent(next);
        setInfo(t("privacy.saved"));
      }
      push(() => t("privacy.saved"), "success");
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setBusy(false);
    }
  }

  async function clear() {
    const ok = await confirm({
      title: t("privacy.clearData"),
      message: t("privacy.clearDataConfirm"),
      confirmLabel: t("privacy.clearData"),
      cancelLabel: t("common.cancel"),
      destructive: true,
    });
    if (!ok) return;
    await cleanupTemps(null);
    props.onClearLocalData();
    push(() => t("privacy.clearDataDone"), "success");
  }

  const consentName = consent === "accepted" ? "privacy.accepted" : consent === "declined" ? "privacy.declined" : "privacy.unset";
  return (
    <SettingsFrame titleKey="privacy.title" leadKey="privacy.lead" onBack={props.onBack}>
      <section className="settings-card">
        <h2>{t("consent.heading")}</h2>
        <p>{t("consent.choiceBody")}</p>
        <fieldset className="settings-group">
          <legend>{t("privacy.consent")}</legend>
          {(["accepted", "declined"] as const).map((v) => (
            <label key={v} className="settings-check">
              <input type="radio" name="consent" value={v} checked={consent === v} onChange={() => setConsent(v)} />
              {t(v === "accepted" ? "consent.allow" : "consent.deny")}
            </label>
          ))}
        </fieldset>
        {consent === "unset" ? <p className="settings-field__hint">{t("privacy.unsetHint")}</p> : null}
        <p className="settings-consent-state">{t(consentName)}</p>
        <Button variant="primary" disabled={busy || consent === "unset"} onClick={() => void save()}>
          {busy ? t("common.loading") : t("common.save")}
        </Button>
      </section>
      <section className="settings-card">
        <h2>{t("privacy.externalAiHandoff")}</h2>
        <p>{t("privacy.externalAiHandoffDesc")}</p>
        <Check label={t("privacy.externalAiHandoff")} checked={handoff} onChange={setHandoff} />
      </section>
      <section className="settings-card">
        <h2>{t("privacy.clearData")}</h2>
        <p>{t("privacy.clearDataDesc")}</p>
        <Button variant="danger" onClick={() => void clear()}>
          {t("privacy.clearData")}
        </Button>
      </section>
      <Lines info={info} error={error} />
    </SettingsFrame>
  );
}

const strategies = [
  ["placeholder", "masking.strategyPlaceholder"],
  ["blackbox", "masking.strategyBlackbox"],
  ["hash", "masking.strategyHash"],
  ["synthetic", "masking.strategySynthetic"],
] as const;

export function MaskingPage({ onBack }: { onBack: () => void }) {
  const page = useFormPage(SECTIONS.masking, "masking.saved", (s) => ({
    enabled: asBool(s.enabled),
    defaultStrategy: asText(s.default_strategy),
    placeholder: asText(s.placeholder),
    preserveLength: asBool(s.preserve_length),
  }));
  const s = page.section ?? {};
  return (
    <SettingsFrame titleKey="masking.title" leadKey="masking.lead" onBack={onBack}>
      <FormBody page={page} onSave={() => void page.save()}>
        <Check label={t("masking.enabled")} checked={asBool(s.enabled)} onChange={(v) => page.edit("enabled", v)} />
        <Field label={t("masking.defaultStrategy")}>
          <select value={asText(s.default_strategy)} onChange={(e) => page.edit("default_strategy", e.target.value)}>
            {strategies.map(([v, k]) => (
              <option key={v} value={v}>
                {t(k)}
              </option>
            ))}
          </select>
        </Field>
        {s.default_strategy === "blackbox" ? <p className="settings-note">{t("masking.blackboxNote")}</p> : null}
        <Field label={t("masking.placeholder")}>
          <input value={asText(s.placeholder)} onChange={(e) => page.edit("placeholder", e.target.value)} />
        </Field>
        <Check
          label={t("masking.preserveLength")}
          checked={asBool(s.preserve_length)}
          onChange={(v) => page.edit("preserve_length", v)}
        />
      </FormBody>
    </SettingsFrame>
  );
}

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
        <Field label={t("ocr.timeout")}>
          <input
            type="number"
            min={1}
            value={asNum(s.timeout_seconds, 1)}
            onChange={(e) => page.edit("timeout_seconds", countField(e.target.value))}
          />
        </Field>
        <Field label={t("ocr.workers")}>
          <input
            type="number"
            min={1}
            value={asNum(perf.workers, 1)}
            onChange={(e) => editNested("performance", "workers", countField(e.target.value))}
          />
        </Field>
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
        <Field label={t("ocr.lowConfidence")}>
          <input
            type="number"
            min={0}
            max={1}
            step={0.05}
            value={asNum(out.low_confidence_threshold, 0)}
            onChange={(e) => editNested("output", "low_confidence_threshold", unitField(e.target.value))}
          />
        </Field>
        <p className="settings-readonly">{t("ocr.engine", { engine: asText(s.engine) })}</p>
      </FormBody>
    </SettingsFrame>
  );
}

export function ChunkingPage({ onBack }: { onBack: () => void }) {
  const alive = useAlive();
  const [shown, setShown] = useState<Section | undefined>(undefined);
  const [error, setError] = useState("");
  useEffect(() => {
    void (async () => {
      try {
        const config = await SECTIONS.chunking.load();
        let legacy = config?.legacy && typeof config.legacy === "object" ? (config.legacy as Section) : undefined;
        const info = await chunkInfo();
        if (info?.success && info.data?.legacy && typeof info.data.legacy === "object") legacy = info.data.legacy as Section;
        if (alive.current) setShown(legacy);
      } catch (e) {
        // Either call failing leaves the built-in values on the page.
        if (alive.current) {
          setShown(undefined);
          setError(errorText(e));
        }
      }
    })();
  }, []);
  return (
    <SettingsFrame titleKey="chunking.title" leadKey="chunking.lead" onBack={onBack}>
      <p className="settings-note">{t("chunking.engineHint")}</p>
      <p className="settings-note">{t("chunking.readonly")}</p>
      <dl className="settings-values">
        <dt>{t("chunking.engine")}</dt>
        <dd data-value="engine">{shown ? asText(shown.engine) : "blingfire"}</dd>
        <dt>{t("chunking.maxSentences")}</dt>
        <dd data-value="max_sentences">{shown ? asText(shown.max_sentences) : "10"}</dd>
        <dt>{t("chunking.maxTokens")}</dt>
        <dd data-value="max_tokens">{shown ? asText(shown.max_tokens) : "500"}</dd>
      </dl>
      <Lines info="" error={error} />
    </SettingsFrame>
  );
}

const fusionFields = [
  ["regex_weight", "regexWeight", "fusion.regexWeight"],
  ["gliner_weight", "glinerWeight", "fusion.glinerWeight"],
  ["slm_weight", "slmWeight", "fusion.slmWeight"],
  ["overlap_iou_threshold", "overlapIouThreshold", "fusion.iou"],
] as const;

export function FusionPage({ onBack }: { onBack: () => void }) {
  const page = useFormPage(SECTIONS.fusion, "fusion.saved", (s) => {
    const args: SectionArgs<typeof SECTIONS.fusion> = { enabled: asBool(s.enabled) };
    for (const [key, arg] of fusionFields) args[arg] = asNum(s[key], 0);
    return args;
  });
  const s = page.section ?? {};
  return (
    <SettingsFrame titleKey="fusion.title" leadKey="fusion.lead" onBack={onBack}>
      <FormBody page={page} onSave={() => void page.save()}>
        <Check label={t("fusion.enabled")} checked={asBool(s.enabled)} onChange={(v) => page.edit("enabled", v)} />
        {fusionFields.map(([key, , label]) => (
          <Field key={key} label={t(label)}>
            <input
              type="number"
              min={0}
              max={1}
              step={0.05}
              value={asNum(s[key], 0)}
              onChange={(e) => page.edit(key, plainNumber(e.target.value))}
            />
          </Field>
        ))}
      </FormBody>
    </SettingsFrame>
  );
}
