// The masked preview: the masked text of one document, Copy, an optional
// "Export TXT", and the confirmed hand-off to an outside AI chat service.

import { useEffect, useMemo, useState } from "react";
import { openUrl } from "../bridge/framework";
import { Button, Dialog, Spinner, useConfirm } from "../components";
import { translate as t } from "../i18n/i18n";
import { textDirection } from "../i18n/direction";
import { textBlocks } from "../review/spans";
import { copyText } from "./clipboard";
import { buildHandoffPrompt, buildHandoffUrl, handoffServices, isExternalAiHandoffEnabled, type HandoffService } from "./handoff";
import "./preview.css";

export interface MaskedPreviewDialogProps {
  filename: string;
  text: string;
  loading?: boolean;
  error?: string | null;
  onClose: () => void;
  onExportTxt?: () => void;
  exportDisabled?: boolean;
}

// Small monochrome marks in the text colour; decorative only.
const marks: Record<string, string> = {
  chatgpt:
    "M8 1.5a3 3 0 0 1 2.9 2.2 3 3 0 0 1 2.6 4.6 3 3 0 0 1-2.6 4.5A3 3 0 0 1 5.1 12.3 3 3 0 0 1 2.5 7.7 3 3 0 0 1 5.1 3.2 3 3 0 0 1 8 1.5z",
  claude: "M8 1l1.4 4.6L14 4.2l-3.3 3.5L15 10l-4.8-.6L8 15l-2.2-5.6L1 10l4.3-2.3L2 4.2l4.6 1.4z",
  gemini: "M8 1c.6 3.6 3.4 6.4 7 7-3.6.6-6.4 3.4-7 7-.6-3.6-3.4-6.4-7-7 3.6-.6 6.4-3.4 7-7z",
};

function ServiceMark({ id }: { id: string }) {
  return (
    <svg className="preview-handoff__mark" viewBox="0 0 16 16" width="14" height="14" aria-hidden="true" focusable="false">
      <path d={marks[id]} fill="currentColor" />
    </svg>
  );
}

/**
 * The masked text in blocks that are laid out only when in view: one long
 * text of right-to-left placeholders takes the web view minutes to lay out.
 */
function PreviewText({ text }: { text: string }) {
  const blocks = useMemo(() => textBlocks(text), [text]);
  const dir = useMemo(() => textDirection(text), [text]);
  return (
    <pre dir={dir}>
      {blocks.map((b) => (
        <span key={b.start} className="preview-body__block">
          {text.slice(b.start, b.end)}
        </span>
      ))}
    </pre>
  );
}

export function MaskedPreviewDialog({
  filename,
  text,
  loading = false,
  error,
  onClose,
  onExportTxt,
  exportDisabled = false,
}: MaskedPreviewDialogProps) {
  const confirm = useConfirm();
  const [status, setStatus] = useState("");
  const [opening, setOpening] = useState<string | null>(null);
  const enabled = isExternalAiHandoffEnabled();
  const blank = !text.trim();

  useEffect(() => setStatus(""), [text]);

  async function copy() {
    try {
      await copyText(text);
      setStatus(t("preview.copyDone"));
    } catch {
      setStatus(t("preview.copyFailed"));
    }
  }

  async function handoff(service: HandoffService) {
    if (blank || opening || !isExternalAiHandoffEnabled()) return;
    const ok = await confirm({
      title: t("preview.handoff.heading"),
      message: t("preview.handoff.confirm"),
      confirmLabel: t("common.confirm"),
      cancelLabel: t("common.cancel"),
    });
    if (!ok) return;
    setOpening(service.id);
    try {
      const prompt = buildHandoffPrompt(t("preview.handoff.docHeader"), text, t("preview.handoff.promptHint"));
      const { url, prefilled } = buildHandoffUrl(service.id, prompt);
      try {
        await copyText(prompt);
      } catch {
        setStatus(t("preview.copyFailed"));
        return;
      }
      try {
        await openUrl(url);
        setStatus(t(prefilled ? service.openedKey : service.pasteFallbackKey));
      } catch {
        setStatus(t("preview.handoff.openFailed"));
      }
    } finally {
      setOpening(null);
    }
  }

  return (
    <Dialog open wide title={t("preview.maskedTitle", { filename })} onClose={onClose} labelledById="preview-masked-title">
      <p className="preview-meta">{t("preview.maskedMeta")}</p>
      <div className="preview-actions">
        <Button size="sm" disabled={loading || blank} onClick={copy}>
          {t("preview.copy")}
        </Button>
        {onExportTxt ? (
          <Button size="sm" variant="primary" disabled={loading || exportDisabled} onClick={onExportTxt}>
            {t("import.exportTxt")}
          </Button>
        ) : null}
      </div>
      {enabled ? (
        <details className="preview-handoff">
          <summary>{t("preview.handoff.toggle")}</summary>
          <h3>{t("preview.handoff.heading")}</h3>
          <p className="preview-handoff__warn">{t("preview.handoff.warn")}</p>
          <div className="preview-handoff__services">
            {handoffServices.map((s) => (
              <Button
                key={s.id}
                size="sm"
                aria-label={t(s.labelKey)}
                disabled={loading || blank || opening !== null}
                onClick={() => void handoff(s)}
              >
                <ServiceMark id={s.id} />
                {opening === s.id ? t("preview.handoff.opening") : t(s.labelKey)}
              </Button>
            ))}
          </div>
          <p className="preview-handoff__hint">{t("preview.handoff.hint")}</p>
        </details>
      ) : (
        <p className="preview-handoff__disabled">{t("privacy.externalAiDisabled")}</p>
      )}
      {status ? (
        <p className="preview-status" role="status" aria-live="polite">
          {status}
        </p>
      ) : null}
      {error ? (
        <p className="preview-error" role="alert">
          {error}
        </p>
      ) : null}
      <div className="preview-body" dir="auto">
        {loading ? (
          <>
            <Spinner label={t("preview.maskedLoading")} /> {t("preview.maskedLoading")}
          </>
        ) : !blank ? (
          <PreviewText text={text} />
        ) : (
          <p>{t("preview.empty")}</p>
        )}
      </div>
    </Dialog>
  );
}
