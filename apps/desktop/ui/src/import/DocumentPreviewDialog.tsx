import { useEffect, useRef, useState } from "react";
import { textDirection } from "../i18n/direction";
import { translate } from "../i18n/i18n";
import { Button } from "../components/Button";
import { useFocusTrap } from "../components/useFocusTrap";
import type { DocumentRecord } from "../jobs/types";
import { cutPageText } from "./jobView";

export function DocumentPreviewDialog({ document: doc, onClose }: { document: DocumentRecord; onClose: () => void }) {
  const pages = doc?.pages ?? [];
  const [index, setIndex] = useState(0);
  const [full, setFull] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useFocusTrap(box, pages.length > 0);
  const go = (i: number) => {
    setIndex(Math.max(0, Math.min(pages.length - 1, i)));
    setFull(false);
  };
  const state = useRef({ index, go, onClose });
  state.current = { index, go, onClose };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") state.current.onClose();
      else if (e.key === "ArrowLeft") state.current.go(state.current.index - 1);
      else if (e.key === "ArrowRight") state.current.go(state.current.index + 1);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  if (pages.length === 0) return null;

  const page = pages[index];
  const total = pages.length;
  const conf = typeof page.confidence === "number" ? page.confidence : undefined;
  const low = conf !== undefined && conf < 0.5;
  const meta = [translate("preview.page", { page: page.page_number, total })];
  if (page.source) meta.push(String(page.source));
  if (conf !== undefined) meta.push(`${Math.round(conf * 100)}%`);
  if (low) meta.push(translate("preview.lowConfidence"));
  const blank = (page.text ?? "").trim() === "";
  const cut = cutPageText(page.text ?? "");
  const title = typeof doc.metadata?.filename === "string" ? (doc.metadata.filename as string) : "";

  return (
    <div className="ui-dialog-overlay">
      <div
        ref={box}
        className="ui-dialog ui-dialog--wide doc-preview"
        role="dialog"
        aria-modal="true"
        aria-labelledby="doc-preview-title"
      >
        <p className="ui-alert ui-alert--warn doc-preview__banner">{translate("preview.sensitiveBanner")}</p>
        <div className="ui-dialog__header">
          <div>
            <h2 id="doc-preview-title" className="ui-dialog__title">
              {title}
            </h2>
            <p className="doc-preview__meta">{meta.join(" · ")}</p>
          </div>
          <Button size="sm" onClick={onClose}>
            {translate("preview.close")}
          </Button>
        </div>
        <div className="doc-preview__nav">
          <Button size="sm" disabled={index === 0} onClick={() => go(index - 1)}>
            {translate("preview.prev")}
          </Button>
          <span className="doc-preview__dots">
            {pages.map((p, i) => (
              <button
                key={i}
                type="button"
                className={i === index ? "doc-preview__dot doc-preview__dot--current" : "doc-preview__dot"}
                title={translate("preview.page", { page: p.page_number, total })}
                aria-current={i === index ? "page" : undefined}
                onClick={() => go(i)}
              />
            ))}
          </span>
          <Button size="sm" disabled={index === total - 1} onClick={() => go(index + 1)}>
            {translate("preview.next")}
          </Button>
        </div>
        <div className={low ? "ui-dialog__body doc-preview__body doc-preview__body--warn" : "ui-dialog__body doc-preview__body"}>
          {blank ? (
            <p className="doc-preview__empty">{translate("preview.empty")}</p>
          ) : (
            <>
              <pre className="doc-preview__text" dir={textDirection(page.text ?? "")}>
                {full ? page.text : cut.text}
              </pre>
              {cut.cut ? (
                <Button size="sm" variant="plain" onClick={() => setFull((f) => !f)}>
                  {translate(full ? "preview.showLess" : "preview.showFull")}
                </Button>
              ) : null}
            </>
          )}
        </div>
      </div>
    </div>
  );
}
