// Calling ORVEK's commands and listening to its events.
import { inDesktopShell, nativeBridge, type EventHandler, type Unlisten } from "./platform";

export type { EventHandler, EventObject, Unlisten } from "./platform";

export function isBridgeReady(): boolean {
  return nativeBridge() !== undefined;
}

/** Calls a command; rejects with what the command returned as its error. */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = nativeBridge();
  if (!bridge) return Promise.reject(new Error(`Desktop command unavailable: ${command}`));
  try {
    return Promise.resolve(bridge.invoke(command, args ?? {})) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Like invoke, but fails at once, without calling anything, when no bridge is there. */
export function invokeGuarded<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!isBridgeReady()) {
    return Promise.reject(new Error(`Desktop command unavailable: ${command}`));
  }
  return invoke<T>(command, args);
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/**
 * Resolves true as soon as the bridge is there. Outside the desktop shell it
 * gives the page one turn of the event loop; inside, it polls every 50 ms.
 */
export async function waitForBridge(timeoutMs = 2000): Promise<boolean> {
  if (isBridgeReady()) return true;
  if (!inDesktopShell()) {
    await sleep(0);
    if (isBridgeReady()) return true;
    if (!inDesktopShell()) return false;
  }
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    await sleep(50);
    if (isBridgeReady()) return true;
  }
  return isBridgeReady();
}

/** Registers a handler for an ORVEK event; resolves to the unlisten function. */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  const bridge = nativeBridge();
  if (!bridge || typeof bridge.listen !== "function") {
    throw new Error(`Desktop events unavailable: ${event}`);
  }
  const off = await bridge.listen(event, handler as EventHandler);
  let done = false;
  return () => {
    if (done) return;
    done = true;
    off();
  };
}

/**
 * Subscribes and hands back an unlisten that works whenever it is called: if
 * the owner went away before the subscription completed, it is removed as soon
 * as it does. Failures to subscribe are ignored.
 */
export function listenScoped<T = unknown>(event: string, handler: EventHandler<T>): Unlisten {
  let off: Unlisten | undefined;
  let cancelled = false;
  listen<T>(event, handler).then(
    (u) => {
      if (cancelled) u();
      else off = u;
    },
    () => undefined,
  );
  return () => {
    cancelled = true;
    off?.();
  };
}
