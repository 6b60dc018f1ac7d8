import { createContext, useCallback, useContext, useRef, useState, type ReactNode } from "react";
import { translate } from "../i18n/i18n";
import { Button } from "./Button";
import { Dialog } from "./Dialog";

export type ConfirmOptions = {
  title: string;
  message: ReactNode;
  confirmLabel?: string;
  cancelLabel?: string;
  destructive?: boolean;
};

type ConfirmFn = (options: ConfirmOptions) => Promise<boolean>;
const ConfirmContext = createContext<ConfirmFn | null>(null);

export function ConfirmProvider({ children }: { children: ReactNode }) {
  const [pending, setPending] = useState<ConfirmOptions | null>(null);
  const resolver = useRef<((v: boolean) => void) | null>(null);

  const finish = useCallback((value: boolean) => {
    const r = resolver.current;
    resolver.current = null;
    setPending(null);
    r?.(value);
  }, []);

  const confirm = useCallback<ConfirmFn>((options) => {
    // One confirmation at a time: a new one answers the open one with "no".
    resolver.current?.(false);
    return new Promise<boolean>((resolve) => {
      resolver.current = resolve;
      setPending(options);
    });
  }, []);

  return (
    <ConfirmContext.Provider value={confirm}>
      {children}
      <Dialog
        open={pending !== null}
        title={pending?.title ?? ""}
        onClose={() => finish(false)}
        labelledById="ui-confirm-title"
        footer={
          <>
            <Button onClick={() => finish(false)}>{pending?.cancelLabel ?? translate("common.cancel")}</Button>
            <Button variant={pending?.destructive ? "danger" : "primary"} onClick={() => finish(true)}>
              {pending?.confirmLabel ?? translate("common.confirm")}
            </Button>
          </>
        }
      >
        <p className="ui-confirm__message">{pending?.message}</p>
      </Dialog>
    </ConfirmContext.Provider>
  );
}

export function useConfirm(): ConfirmFn {
  const fn = useContext(ConfirmContext);
  if (!fn) throw new Error("useConfirm must be used within ConfirmProvider");
  return fn;
}
