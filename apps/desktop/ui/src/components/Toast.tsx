import { createContext, useCallback, useContext, useEffect, useState, type ReactNode } from "react";

export type ToastTone = "default" | "success" | "error";
type Toast = { id: string; message: string; tone: ToastTone };
type PushFn = (message: string, tone?: ToastTone) => void;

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
      {toast.message}
    </div>
  );
}

export function ToastProvider({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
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
