import { createContext, useCallback, useContext, useEffect, useState, type ReactNode } from "react";
import { onLocaleChange } from "../i18n/i18n";

export type ToastTone = "default" | "success" | "error";
/**
 * A toast's text: a function that gives it in the language current when it is
 * drawn (a toast stays on screen across a switch of language), or a fixed text.
 */
export type ToastMessage = string | (() => string);
type Toast = { id: string; message: ToastMessage; tone: ToastTone };
type PushFn = (message: ToastMessage, tone?: ToastTone) => void;

const ToastContext = createContext<PushFn | null>(null);
export const TOAST_LIFETIME_MS = 4000;
const MAX_TOASTS = 3;

function toastId(): string {
  return `${Date.now()}-${Math.random().toString(36).slice(2, 8).padEnd(6, "0")}`;
}

function ToastItem({ toast, onDone }: { toast: Toast; onDone: (id: string) => void }) {
  useEffect(() => {
    const t = setTimeout(() => onDone(toast.id), TOAST_LIFETIME_MS);
    return () => clearTimeout(t);
  }, [toast.id, onDone]);
  const cls = toast.tone === "default" ? "ui-toast" : `ui-toast ui-toast--${toast.tone}`;
  return (
    <div className={cls} role="status">
      {typeof toast.message === "function" ? toast.message() : toast.message}
    </div>
  );
}

export function ToastProvider({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  // Drawn again after a switch of language, so that every toast reads in it.
  const [, setLanguageTurn] = useState(0);
  useEffect(() => onLocaleChange(() => setLanguageTurn((n) => n + 1)), []);
  const push = useCallback<PushFn>((message, tone = "default") => {
    setToasts((list) => [...list.slice(-(MAX_TOASTS - 1)), { id: toastId(), message, tone }]);
  }, []);
  const drop = useCallback((id: string) => setToasts((list) => list.filter((t) => t.id !== id)), []);
  return (
    <ToastContext.Provider value={push}>
      {children}
      <div className="ui-toast-stack" aria-live="polite">
        {toasts.map((t) => (
          <ToastItem key={t.id} toast={t} onDone={drop} />
        ))}
      </div>
    </ToastContext.Provider>
  );
}

export function useToast(): { push: PushFn } {
  const push = useContext(ToastContext);
  if (!push) throw new Error("useToast must be used within ToastProvider");
  return { push };
}
