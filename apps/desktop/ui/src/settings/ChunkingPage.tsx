// The chunking page: the values the splitter uses, shown read-only.

import { useEffect, useState } from "react";
import type { ChunkingConfig } from "../bridge/commands.gen";
import { errorText } from "../bridge/errors";
import { useAlive } from "../components";
import { translate as t } from "../i18n/i18n";
import { Lines, SettingsFrame } from "./common";
import { SECTIONS, chunkInfo } from "./api";

type ChunkLimits = Pick<ChunkingConfig["legacy"], "engine" | "max_sentences" | "max_tokens">;

/** The limits the chunking worker's status answer names, when it names all three. */
function chunkLimitsOf(data: Record<string, unknown> | null | undefined): ChunkLimits | undefined {
  const legacy = data?.legacy;
  if (typeof legacy !== "object" || legacy === null) return undefined;
  if (!("engine" in legacy && "max_sentences" in legacy && "max_tokens" in legacy)) return undefined;
  const { engine, max_sentences, max_tokens } = legacy;
  if (typeof engine !== "string" || typeof max_sentences !== "number" || typeof max_tokens !== "number") return undefined;
  return { engine, max_sentences, max_tokens };
}

export function ChunkingPage({ onBack }: { onBack: () => void }) {
  const alive = useAlive();
  const [shown, setShown] = useState<ChunkLimits | undefined>(undefined);
  const [error, setError] = useState("");
  useEffect(() => {
    void (async () => {
      try {
        const config = await SECTIONS.chunking.load();
        let limits: ChunkLimits | undefined = config.legacy;
        const info = await chunkInfo();
        if (info?.success) limits = chunkLimitsOf(info.data) ?? limits;
        if (alive.current) setShown(limits);
      } catch (e) {
        // Either call failing leaves the built-in values on the page.
        if (alive.current) {
          setShown(undefined);
          setError(errorText(e));
        }
      }
    })();
  }, [alive]);
  return (
    <SettingsFrame titleKey="chunking.title" leadKey="chunking.lead" onBack={onBack}>
      <p className="settings-note">{t("chunking.engineHint")}</p>
      <p className="settings-note">{t("chunking.readonly")}</p>
      <dl className="settings-values">
        <dt>{t("chunking.engine")}</dt>
        <dd data-value="engine">{shown ? shown.engine : "blingfire"}</dd>
        <dt>{t("chunking.maxSentences")}</dt>
        <dd data-value="max_sentences">{shown ? shown.max_sentences : 10}</dd>
        <dt>{t("chunking.maxTokens")}</dt>
        <dd data-value="max_tokens">{shown ? shown.max_tokens : 500}</dd>
      </dl>
      <Lines info="" error={error} />
    </SettingsFrame>
  );
}
