// The injected bridge. Calls travel as one JSON text per message; the shell
// answers each with {"ok": true, "value": v} or {"ok": false, "error": e}.
// Events arrive through __orvekDeliver with the payload as JSON text, passed
// as an argument (never pasted into script).
#include "bridge_script.h"

namespace orvek::shell {

const char* const kBridgeScript = R"JS((() => {
  "use strict";
  if (window.__ORVEK_BRIDGE__) return;
  const channel = window.webkit.messageHandlers.orvek;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const handlers = new Map();
  let nextId = 1;

  const replacer = (_key, value) => (value instanceof Uint8Array ? Array.from(value) : value);

  function invoke(command, args) {
    let message;
    try {
      message = stringify({ command: String(command), args: args === undefined ? {} : args }, replacer);
    } catch (err) {
      return Promise.reject(String(err));
    }
    return post(message).then((text) => {
      const answer = parse(text);
      if (!answer.ok) throw answer.error;
      if (command === "plugin:fs|read_file" && Array.isArray(answer.value)) return Uint8Array.from(answer.value);
      return answer.value;
    });
  }

  function unlisten(event, id) {
    const list = handlers.get(event);
    if (!list) return;
    list.delete(id);
    if (list.size === 0) handlers.delete(event);
  }

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("listen: handler must be a function");
    const name = String(event);
    const id = nextId++;
    if (!handlers.has(name)) handlers.set(name, new Map());
    handlers.get(name).set(id, handler);
    return Promise.resolve(() => unlisten(name, id));
  }

  function deliver(event, payload) {
    const list = handlers.get(event);
    if (!list) return;
    const value = parse(payload);
    for (const [id, handler] of Array.from(list)) {
      try {
        handler({ event, id, payload: value });
      } catch (err) {
        console.error(err);
      }
    }
  }

  const fixed = (value) => ({ value, writable: false, enumerable: false, configurable: false });
  Object.defineProperty(window, "__orvekDeliver", fixed(deliver));
  Object.defineProperty(window, "__ORVEK_BRIDGE__", fixed(Object.freeze({ invoke, listen, unlisten })));
  Object.defineProperty(window, "__ORVEK_SHELL__", fixed(true));
})();
)JS";

}  // namespace orvek::shell
