// The chunking page: the values the splitter uses, shown read-only.

import { useEffect, useState } from "react";
import { errorText } from "../bridge/errors";
import { useAlive } from "../components";
import { translate as t } from "../i18n/i18n";
import { Lines, SettingsFrame, asText, type Section } from "./common";
import { SECTIONS, chunkInfo } from "./api";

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
