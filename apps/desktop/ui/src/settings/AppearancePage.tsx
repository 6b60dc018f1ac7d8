// The appearance page: the colour theme and the page's language.

import { useEffect, useState } from "react";
import { errorText } from "../bridge/errors";
import { Button, useAlive } from "../components";
import { translate as t, type Locale } from "../i18n/i18n";
import { applyTheme, type Theme } from "../theme";
import { Lines, SettingsFrame } from "./common";
import { SECTIONS } from "./api";

const themes: Theme[] = ["system", "light", "dark"];
const isTheme = (v: string): v is Theme => (themes as string[]).includes(v);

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
      (s) => alive.current && setTheme(isTheme(s.theme) ? s.theme : "system"),
      (e) => alive.current && setError(errorText(e)),
    );
  }, [alive]);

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
      const applied = isTheme(stored.theme) ? stored.theme : theme;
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
