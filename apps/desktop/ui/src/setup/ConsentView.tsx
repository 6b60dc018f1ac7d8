import { translate } from "../i18n/i18n";
import { Button } from "../components/Button";

export function ConsentView({
  busy,
  error,
  onAccept,
  onDecline,
}: {
  busy: boolean;
  error?: string;
  onAccept: () => void;
  onDecline: () => void;
}) {
  return (
    <div className="telemetry-consent">
      <div className="telemetry-consent__brand">
        <img src="/brand/symbol.png" width={56} height={56} alt="" />
        <p className="telemetry-consent__name">{translate("consent.brand")}</p>
        <p className="telemetry-consent__tagline" dir="auto">
          {translate("shell.tagline")}
        </p>
      </div>
      <h1 className="telemetry-consent__title">{translate("consent.title")}</h1>
      <p className="telemetry-consent__lead">{translate("consent.lead")}</p>
      <section className="telemetry-consent__card">
        <h2 className="telemetry-consent__heading">{translate("consent.heading")}</h2>
        <ul className="telemetry-consent__list">
          <li>
            <strong>{translate("consent.today")}</strong> {translate("consent.todayBody")}
          </li>
          <li>
            <strong>{translate("consent.choice")}</strong> {translate("consent.choiceBody")}
          </li>
          <li>{translate("consent.never")}</li>
        </ul>
        <p className="telemetry-consent__note">{translate("consent.note")}</p>
        <p className="telemetry-consent__note">{translate("consent.networkNote")}</p>
      </section>
      <div className="telemetry-consent__actions">
        <Button variant="primary" disabled={busy} onClick={onAccept}>
          {busy ? translate("common.loading") : translate("consent.allow")}
        </Button>
        <Button variant="plain" disabled={busy} onClick={onDecline}>
          {busy ? translate("common.loading") : translate("consent.deny")}
        </Button>
      </div>
      {error ? (
        <p className="telemetry-consent__error" role="alert">
          {error}
        </p>
      ) : null}
    </div>
  );
}
