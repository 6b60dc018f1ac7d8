import { useEffect, useRef, type ReactNode } from "react";
import { translate } from "../i18n/i18n";
import { Button } from "./Button";
import { useFocusTrap } from "./useFocusTrap";

export type DialogProps = {
  open: boolean;
  title: ReactNode;
  onClose: () => void;
  children?: ReactNode;
  footer?: ReactNode;
  wide?: boolean;
  closeOnBackdrop?: boolean;
  labelledById?: string;
};

export function Dialog({
  open,
  title,
  onClose,
  children,
  footer,
  wide,
  closeOnBackdrop = false,
  labelledById = "ui-dialog-title",
}: DialogProps) {
  const box = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useFocusTrap(box, open);
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") closeRef.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open]);
  if (!open) return null;
  return (
    <div className="ui-dialog-overlay" onClick={() => (closeOnBackdrop ? onClose() : undefined)}>
      <div
        ref={box}
        className={wide ? "ui-dialog ui-dialog--wide" : "ui-dialog"}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledById}
        onClick={(e) => e.stopPropagation()}
      >
        <div className="ui-dialog__header">
          <h2 id={labelledById} className="ui-dialog__title">
            {title}
          </h2>
          <Button size="sm" onClick={onClose}>
            {translate("preview.close")}
          </Button>
        </div>
        <div className="ui-dialog__body">{children}</div>
        {footer ? <div className="ui-dialog__footer">{footer}</div> : null}
      </div>
    </div>
  );
}
