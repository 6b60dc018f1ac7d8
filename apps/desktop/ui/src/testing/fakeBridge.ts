// A bridge for unit tests: commands answered by handlers, every call recorded.
export type Handler = (args: Record<string, unknown>) => unknown;

export function installFakeBridge(handlers: Record<string, Handler>) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const listeners = new Map<number, { event: string; handler: (e: { event: string; payload: unknown }) => void }>();
  let next = 1;
  const g = globalThis as unknown as { window: Record<string, unknown> };
  g.window = g.window ?? {};
  g.window.__ORVEK_SHELL__ = true;
  g.window.__ORVEK_BRIDGE__ = {
    invoke: async (cmd: string, args: Record<string, unknown>) => {
      calls.push({ cmd, args: structuredClone(args) });
      const h = handlers[cmd];
      if (!h) throw `Command ${cmd} not found`;
      return h(args);
    },
    listen: async (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
      const id = next++;
      listeners.set(id, { event, handler });
      return () => listeners.delete(id);
    },
  };
  return {
    calls,
    emit(event: string, payload: unknown) {
      for (const l of listeners.values()) if (l.event === event) l.handler({ event, payload });
    },
    commands: () => calls.map((c) => c.cmd),
  };
}

export function removeFakeBridge() {
  const g = globalThis as unknown as { window?: Record<string, unknown> };
  if (g.window) {
    delete g.window.__ORVEK_BRIDGE__;
    delete g.window.__ORVEK_SHELL__;
  }
}
