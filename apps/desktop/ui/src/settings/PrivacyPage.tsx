// The privacy page: the usage-data consent, the hand-off to an outside
// assistant, and clearing the data kept on this machine.

import { useEffect, useState } from "react";
import { errorText } from "../bridge/errors";
import { Button, useAlive, useConfirm, useToast } from "../components";
import { cleanupTemps } from "../export/api";
import { translate as t } from "../i18n/i18n";
import { isExternalAiHandoffEnabled, setExternalAiHandoffEnabled } from "../preview/handoff";
import { Check, Lines, SettingsFrame } from "./common";
import { SECTIONS } from "./api";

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
  const readConsent = (v: string, fallback: Consent): Consent =>
    v === "accepted" || v === "declined" || v === "unset" ? v : v ? fallback : "unset";

  useEffect(() => {
    SECTIONS.privacy.load().then(
      (s) => alive.current && setConsent(readConsent(s.telemetry_consent, "unset")),
      (e) => alive.current && setError(errorText(e)),
    );
  }, [alive]);

  async function save() {
    setBusy(true);
    setInfo("");
    setError("");
    try {
      const stored = await SECTIONS.privacy.save({ telemetryConsent: consent });
      const next = stored.telemetry_consent ? readConsent(stored.telemetry_consent, consent) : consent;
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
