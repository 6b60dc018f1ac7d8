// The injected bridge. Calls travel as one JSON text per message; the shell
// answers each with {"ok": true, "value": v} or {"ok": false, "error": e}.
// A file write's contents (text, or bytes as standard Base64) follow the
// call's JSON after one line break, as they are: the shell reads them in
// place instead of parsing them as a JSON string. Bytes cross as Base64 text
// both ways, never as arrays of numbers, and a file's contents cross in
// pieces (see plugins.h), so a large file never makes a large message.
// Events arrive through __orvekDeliver with the payload as JSON text, passed
// as an argument (never pasted into script).
#include "bridge_script.h"

namespace orvek::shell {

// The script leaves early when the bridge already exists. It takes postMessage, JSON.parse and
// JSON.stringify at the start, so page scripts that replace them later do not affect it. invoke
// routes writes with `contents` and reads through the piece loops, and the rest through one send.
// The first piece is awaited alone: it begins a write, or brings a read's size and stamp. The
// loops then draw from one shared counter: a 15 MiB read asks for offset 0, then 6 and 12 MiB, and
// parts[k] keeps the order whichever answer comes first. The text must not contain the raw
// string's closing sequence.
const char* const kBridgeScript = R"JS((() => {
  "use strict";
  if (window.__ORVEK_BRIDGE__) return;
  const channel = window.webkit.messageHandlers.orvek;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const handlers = new Map();
  let nextId = 1;

  const WRITE_BYTES = "plugin:fs|write_file";
  const WRITES = [WRITE_BYTES, "plugin:fs|write_text_file"];
  const READ_BYTES = "plugin:fs|read_file";
  const READS = [READ_BYTES, "plugin:fs|read_text_file"];
  // A file's contents cross in pieces of this many characters (written) or
  // bytes (read), so that no message on either side is large; a multiple of
  // 4 and of 3, so Base64 pieces need no padding but the last.
  const PIECE = 6 << 20;
  const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;

  // The engine's own Base64 where it has it; else a slice at a time (one
  // call per byte would overflow the argument list).
  const NATIVE_TO = typeof Uint8Array.prototype.toBase64 === "function";
  const NATIVE_FROM = typeof Uint8Array.prototype.setFromBase64 === "function";
  function toBase64(bytes) {
    if (NATIVE_TO) return bytes.toBase64();
    let binary = "";
    for (let at = 0; at < bytes.length; at += 0x8000)
      binary += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
    return btoa(binary);
  }

  // One message: the call's JSON, then the contents of a write after a line
  // break (JSON.stringify never writes a raw one). The answer to a read of a
  // piece (`piece` true) likewise brings the piece's contents after its JSON.
  function send(name, args, contents, piece) {
    let text;
    try {
      text = stringify({ command: name, args }) + (contents === undefined ? "" : "\n" + contents);
    } catch (err) {
      return Promise.reject(String(err));
    }
    return post(text).then((reply) => {
      const end = piece ? reply.indexOf("\n") : -1;
      const answer = parse(end < 0 ? reply : reply.slice(0, end));
      if (!answer.ok) throw answer.error;
      if (end >= 0) answer.value.contents = reply.slice(end + 1);
      return answer.value;
    });
  }

  // Whether the shell takes `text` as Base64: by the engine's strict decoder
  // where it has one (a regular expression over a long text is slow), a
  // piece at a time into one small buffer; that decoder passes white space
  // over, the shell does not.
  function isBase64(text) {
    if (text.length % 4 !== 0) return false;
    if (!NATIVE_FROM) return BASE64.test(text);
    const pad = text.indexOf("=");
    if (pad >= 0 && pad < text.length - 2) return false;  // padding ends the text, and only there
    for (const space of [" ", "\t", "\n", "\f", "\r"]) if (text.includes(space)) return false;
    const scratch = new Uint8Array((PIECE / 4) * 3);
    try {
      for (let at = 0; at < text.length; at += PIECE)
        scratch.setFromBase64(text.slice(at, at + PIECE), { lastChunkHandling: "strict" });
    } catch {
      return false;
    }
    return true;
  }

  // A write in pieces: each names the bytes of the whole write (`size`), the
  // first begins it, the others follow at their place (`at`, the bytes
  // before it), a few on their way at once. The shell writes them in the
  // order they were sent to a new file and puts it in place of the old one
  // when the last byte has come; a piece that finds the write ending
  // elsewhere (a piece before it failed) is refused, and nothing is replaced.
  const WRITES_AT_ONCE = 3;
  async function write(name, args) {
    const { contents, ...rest } = args;
    const body = contents instanceof Uint8Array ? toBase64(contents) : contents;
    if (typeof body !== "string") return send(name, args);  // refused by the shell
    // Base64 is checked whole first, so that no piece is written of a text the shell would refuse.
    if (name === WRITE_BYTES && !isBase64(body)) throw "invalid argument `contents`: not Base64 text";
    const cuts = [];
    let at = 0;
    do {
      let end = Math.min(body.length, at + PIECE);
      const last = body.charCodeAt(end - 1);
      if (end < body.length && last >= 0xd800 && last <= 0xdbff) end -= 1;  // not inside a character
      cuts.push([at, end]);
      at = end;
    } while (at < body.length);
    if (cuts.length === 1) return send(name, rest, body);
    const encoder = name === WRITE_BYTES ? null : new TextEncoder();
    const scratch = encoder && new Uint8Array(3 * PIECE);
    const places = [];
    let size = 0;
    for (const [from, to] of cuts) {
      places.push(size);
      size += encoder ? encoder.encodeInto(body.slice(from, to), scratch).written : ((to - from) / 4) * 3;
    }
    // Base64 padding ends the last piece only.
    if (!encoder) size -= body.endsWith("==") ? 2 : body.endsWith("=") ? 1 : 0;
    await send(name, { ...rest, size }, body.slice(0, cuts[0][1]));
    let next = 1;
    const more = async () => {
      for (let k = next++; k < cuts.length; k = next++)
        await send(name, { ...rest, size, append: true, at: places[k] }, body.slice(cuts[k][0], cuts[k][1]));
    };
    await Promise.all(Array.from({ length: WRITES_AT_ONCE }, more));
    return null;
  }

  // A read in pieces, all of one state of the file (the first piece's
  // stamp); pieces stand on their own, so a few are asked for at once.
  const READS_AT_ONCE = 3;
  async function read(name, args) {
    const first = await send(name, { ...args, offset: 0, length: PIECE }, undefined, true);
    const parts = [first.contents];
    let asked = 1;
    const more = async () => {
      for (let k = asked++; k * PIECE < first.size; k = asked++) {
        const piece = await send(name, { ...args, offset: k * PIECE, length: PIECE, stamp: first.stamp }, undefined, true);
        parts[k] = piece.contents;
      }
    };
    await Promise.all(Array.from({ length: READS_AT_ONCE }, more));
    if (name !== READ_BYTES) return parts.join("");
    const bytes = new Uint8Array(first.size);
    let n = 0;
    for (const part of parts) {
      if (NATIVE_FROM) {
        n += bytes.subarray(n).setFromBase64(part).written;
        continue;
      }
      const binary = atob(part);
      for (let i = 0; i < binary.length; i++) bytes[n++] = binary.charCodeAt(i);
    }
    return bytes;
  }

  function invoke(command, args) {
    const name = String(command);
    const all = args === undefined ? {} : args;
    const object = all !== null && typeof all === "object";
    if (object && WRITES.includes(name) && "contents" in all) return write(name, all);
    if (object && READS.includes(name)) return read(name, all);
    return send(name, all);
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
