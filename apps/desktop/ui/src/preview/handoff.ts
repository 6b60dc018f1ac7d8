// Handing masked text to an outside AI chat service: the prompt frame, the
// address with the prompt in its query, and the switch that turns it all off.

import { STORAGE_DISABLE_HANDOFF, storageGet, storageRemove, storageSet } from "../storage";

export type HandoffServiceId = "chatgpt" | "claude" | "gemini";

export interface HandoffService {
  id: HandoffServiceId;
  labelKey: string;
  baseUrl: string;
  queryParam: string;
  extraParams: ReadonlyArray<readonly [string, string]>;
  openedKey: string;
  pasteFallbackKey: string;
}

export const handoffServices: readonly HandoffService[] = [
  {
    id: "chatgpt",
    labelKey: "preview.handoff.chatgpt",
    baseUrl: "https://chatgpt.com/",
    queryParam: "prompt",
    extraParams: [["autosubmit", "false"]],
    openedKey: "preview.handoff.openedChatgpt",
    pasteFallbackKey: "preview.handoff.pasteChatgpt",
  },
  {
    id: "claude",
    labelKey: "preview.handoff.claude",
    baseUrl: "https://claude.ai/new",
    queryParam: "q",
    extraParams: [],
    openedKey: "preview.handoff.openedClaude",
    pasteFallbackKey: "preview.handoff.pasteClaude",
  },
  {
    id: "gemini",
    labelKey: "preview.handoff.gemini",
    baseUrl: "https://gemini.google.com/app",
    queryParam: "prompt",
    extraParams: [["autosubmit", "false"]],
    openedKey: "preview.handoff.openedGemini",
    pasteFallbackKey: "preview.handoff.pasteGemini",
  },
];

/** The longest address, in characters, that is opened with the prompt in it. */
export const handoffUrlLimit = 5500;

export function isExternalAiHandoffEnabled(): boolean {
  return storageGet(STORAGE_DISABLE_HANDOFF) !== "1";
}

export function setExternalAiHandoffEnabled(enabled: boolean): void {
  if (enabled) storageRemove(STORAGE_DISABLE_HANDOFF);
  else storageSet(STORAGE_DISABLE_HANDOFF, "1");
}

/** header, text, "---", hint and a final empty part, joined by blank lines. */
export function buildHandoffPrompt(header: string, maskedText: string, hint: string): string {
  const parts: string[] = [];
  const h = header.trim();
  const t = maskedText.trim();
  const k = hint.trim();
  if (h) parts.push(h);
  if (t) parts.push(t);
  parts.push("---");
  if (k) parts.push(k);
  parts.push("");
  return parts.join("\n\n");
}

export function buildHandoffUrl(serviceId: HandoffServiceId, prompt: string): { url: string; prefilled: boolean } {
  const service = handoffServices.find((s) => s.id === serviceId);
  if (!service) throw new Error(`unknown hand-off service: ${serviceId}`);
  const trimmed = prompt.replace(/\s+$/u, "");
  if (!trimmed) return { url: service.baseUrl, prefilled: false };
  const query = new URLSearchParams([[service.queryParam, trimmed], ...service.extraParams.map(([k, v]) => [k, v])]).toString();
  const url = `${service.baseUrl}${service.baseUrl.includes("?") ? "&" : "?"}${query}`;
  if (url.length > handoffUrlLimit) return { url: service.baseUrl, prefilled: false };
  return { url, prefilled: true };
}
