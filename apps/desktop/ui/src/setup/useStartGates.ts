// The two start gates as hooks: the privacy consent (read once, answered by
// the user) and the first-run setup that runs once the consent is answered.
import { useEffect, useState } from "react";
import { waitForBridge } from "../bridge/bridge";
import { errorText } from "../bridge/errors";
import { useAlive, useConfirm } from "../components";
import { translate } from "../i18n/i18n";
import { getPrivacyConfig, setPrivacyConfig } from "../shell/api";
import { STORAGE_SETUP_CELEBRATED, storageSet } from "../storage";
import { startSetup, type SetupPhase } from "./runSetup";
import { initialStages, type Stage } from "./stages";

export type Consent = "unset" | "declined" | "accepted";

/** The stored consent (undefined while it is read; "declined" when it cannot be), and its answer. */
export function useConsent() {
  const alive = useAlive();
  const [consent, setConsent] = useState<Consent | undefined>(undefined);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | undefined>(undefined);

  useEffect(() => {
    void (async () => {
      let next: Consent = "declined";
      try {
        if (await waitForBridge()) {
          const c = await getPrivacyConfig();
          const v = c?.telemetry_consent;
          next = v === "accepted" || v === "declined" || v === "unset" ? v : v ? "declined" : "unset";
        }
      } catch {
        next = "declined";
      }
      if (alive.current) setConsent(next);
    })();
  }, [alive]);

  const answer = async (value: "accepted" | "declined") => {
    setBusy(true);
    setError(undefined);
    try {
      const reply = await setPrivacyConfig(value);
      const v = reply?.telemetry_consent;
      if (alive.current) setConsent(v === "accepted" || v === "declined" ? v : value);
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  return { consent, busy, error, answer };
}

/**
 * First-run setup: runs once `answered` turns true and again on each retry;
 * "Continue without AI" asks in the page's own dialog and marks AI as off.
 */
export function useSetup(answered: boolean) {
  const confirm = useConfirm();
  const [phase, setPhase] = useState<SetupPhase>("checking");
  const [error, setError] = useState<string | undefined>(undefined);
  const [stages, setStages] = useState<Stage[]>(() => initialStages());
  const [attempt, setAttempt] = useState(0);
  const [aiOff, setAiOff] = useState(false);

  useEffect(() => {
    if (!answered) return;
    return startSetup({
      setPhase: (p) => setPhase(p),
      updateStages: (u) => setStages((s) => u(s)),
      setError: (e) => setError(e),
    });
  }, [answered, attempt]);

  const retry = () => {
    setAiOff(false);
    setError(undefined);
    setStages(initialStages());
    setPhase("checking");
    setAttempt((a) => a + 1);
  };

  const continueWithoutAi = async () => {
    const ok = await confirm({
      title: translate("aiEngine.bootstrapContinue"),
      message: translate("setup.continueWithoutAiConfirm"),
      confirmLabel: translate("aiEngine.bootstrapContinue"),
      destructive: true,
    });
    if (ok) {
      setAiOff(true);
      setPhase("ready");
    }
  };

  const openResult = () => {
    storageSet(STORAGE_SETUP_CELEBRATED, "1");
    setPhase("ready");
  };

  return { phase, error, stages, aiOff, retry, continueWithoutAi, openResult };
}
