import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { onLocaleChange } from "../i18n/i18n";

export type ToastTone = "default" | "success" | "error";
/**
 * A toast's text: a function that gives it in the language current when it is
 * drawn (a toast stays on screen across a switch of language), or a fixed text.
 */
export type ToastMessage = string | (() => string);
/** A toast as drawn; its message is kept apart (see `ToastProvider`). */
type Toast = { id: string; tone: ToastTone };
type PushFn = (message: ToastMessage, tone?: ToastTone) => void;

const ToastContext = createContext<PushFn | null>(null);
export const TOAST_LIFETIME_MS = 4000;
const MAX_TOASTS = 3;

function toastId(): string {
  return `${Date.now()}-${Math.random().toString(36).slice(2, 8).padEnd(6, "0")}`;
}

function ToastItem({ toast, text, onDone }: { toast: Toast; text: string; onDone: (id: string) => void }) {
  useEffect(() => {
    const t = setTimeout(() => onDone(toast.id), TOAST_LIFETIME_MS);
    return () => clearTimeout(t);
  }, [toast.id, onDone]);
  const cls = toast.tone === "default" ? "ui-toast" : `ui-toast ui-toast--${toast.tone}`;
  return (
    <div className={cls} role="status">
      {text}
    </div>
  );
}

/**
 * The toasts on screen. A message function holds whatever its caller's scope
 * held (an opened project's whole job list, say), and what was drawn before a
 * change stays with the provider until it is drawn again: so the messages are
 * kept apart from the list and what is drawn, and let go when their toast ends.
 */
export function ToastProvider({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const messages = useRef(new Map<string, ToastMessage>());
  // Drawn again after a switch of language, so that every toast reads in it.
  const [, setLanguageTurn] = useState(0);
  useEffect(() => onLocaleChange(() => setLanguageTurn((n) => n + 1)), []);
  const push = useCallback<PushFn>((message, tone = "default") => {
    const id = toastId();
    messages.current.set(id, message);
    setToasts((list) => {
      const kept = list.slice(-(MAX_TOASTS - 1));
      for (const t of list) if (!kept.includes(t)) messages.current.delete(t.id);
      return [...kept, { id, tone }];
    });
  }, []);
  const drop = useCallback((id: string) => {
    messages.current.delete(id);
    setToasts((list) => list.filter((t) => t.id !== id));
  }, []);
  return (
    <ToastContext.Provider value={push}>
      {children}
      <div className="ui-toast-stack" aria-live="polite">
        {toasts.map((t) => {
          const message = messages.current.get(t.id);
          if (message === undefined) return null;
          // Only the text goes to the item: what is drawn is kept until the next drawing.
          return <ToastItem key={t.id} toast={t} text={typeof message === "function" ? message() : message} onDone={drop} />;
        })}
      </div>
    </ToastContext.Provider>
  );
}

export function useToast(): { push: PushFn } {
  const push = useContext(ToastContext);
  if (!push) throw new Error("useToast must be used within ToastProvider");
  return { push };
}
