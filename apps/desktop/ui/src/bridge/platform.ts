// The one place that touches the desktop shell's page-side objects.
//
// Inside the ORVEK window the shell sets `window.__ORVEK_SHELL__` before the
// page loads and provides `window.__ORVEK_BRIDGE__` with:
//   invoke(command, args) -> Promise of the command's JSON result; rejects with
//                            the command's error value (a text, or an object);
//   listen(event, handler) -> Promise of an unlisten function; the handler gets
//                            {event, payload}.
// Framework facilities (dialogs, files, paths, version, links) are commands
// named "plugin:<plug-in>|<command>" on the same invoke.

export type EventObject<T = unknown> = { event: string; payload: T };
export type EventHandler<T = unknown> = (event: EventObject<T>) => void;
export type Unlisten = () => void;

export interface NativeBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: EventHandler): Promise<Unlisten> | Unlisten;
}

declare global {
  interface Window {
    __ORVEK_SHELL__?: unknown;
    __ORVEK_BRIDGE__?: Partial<NativeBridge>;
  }
}

export function inDesktopShell(): boolean {
  return typeof window !== "undefined" && Boolean(window.__ORVEK_SHELL__);
}

export function nativeBridge(): NativeBridge | undefined {
  if (typeof window === "undefined") return undefined;
  const b = window.__ORVEK_BRIDGE__;
  if (b && typeof b.invoke === "function") return b as NativeBridge;
  return undefined;
}
