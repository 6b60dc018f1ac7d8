// Browser test harness: serves dist/ on 127.0.0.1 under the application's
// content policy, launches Debian's Chromium through playwright-core and
// installs a stand-in for the desktop bridge into each page.
import { createServer, type Server } from "node:http";
import { mkdirSync, readFileSync, existsSync, statSync } from "node:fs";
import { extname, join, normalize, resolve } from "node:path";
import { afterAll, beforeAll } from "vitest";
import { chromium, type Browser, type Page } from "playwright-core";

const ROOT = resolve(import.meta.dirname, "..");
const DIST = join(ROOT, "dist");
export const ARTIFACTS = join(ROOT, "test-artifacts");

const CSP = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'unsafe-inline' 'self'",
  "img-src 'self' data: blob:",
  "font-src 'self' data:",
  "connect-src 'self'",
  "object-src 'none'",
  "media-src 'none'",
  "frame-src 'none'",
  "worker-src 'none'",
  "form-action 'none'",
  "frame-ancestors 'none'",
  "base-uri 'self'",
].join("; ");

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
};

export type Served = { url: string; close: () => Promise<void> };

/** Serves dist/, or another built folder (the test-only views page). */
export async function serveDist(dir: string = DIST): Promise<Served> {
  if (!existsSync(join(dir, "index.html"))) throw new Error("dist/ is missing: run the build first");
  const server: Server = createServer((req, res) => {
    const urlPath = decodeURIComponent((req.url ?? "/").split("?")[0]);
    let file = normalize(join(dir, urlPath));
    if (!file.startsWith(dir) || !existsSync(file) || statSync(file).isDirectory()) file = join(dir, "index.html");
    res.writeHead(200, {
      "Content-Type": TYPES[extname(file)] ?? "application/octet-stream",
      "Content-Security-Policy": CSP,
      "Cache-Control": "no-store",
    });
    res.end(readFileSync(file));
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  const addr = server.address();
  const port = typeof addr === "object" && addr ? addr.port : 0;
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(() => r())) };
}

export async function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

/**
 * One served page and one browser for a test file: registers the start and
 * the clean-up with the file's hooks. `dir` builds another folder to serve
 * (the test-only views page); by default dist/ is served.
 */
export function servePage(dir?: () => Promise<string>): { readonly browser: Browser; readonly url: string } {
  let server: Served | undefined;
  let browser: Browser | undefined;
  beforeAll(async () => {
    server = await serveDist(dir ? await dir() : undefined);
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });
  return {
    get browser() {
      if (!browser) throw new Error("the browser is not started yet");
      return browser;
    },
    get url() {
      if (!server) throw new Error("the page is not served yet");
      return server.url;
    },
  };
}

/** What the stand-in bridge answers. */
export type Scenario = {
  /** Set the shell's environment flag (default true). */
  shell?: boolean;
  /** Provide the bridge object (default true). */
  bridge?: boolean;
  /** Provide the bridge only after this many milliseconds. */
  bridgeDelayMs?: number;
  /** Fixed answers: {result} resolves, {error} rejects with that value. */
  responses?: Record<string, { result: unknown } | { error: unknown }>;
  /**
   * Handlers as JavaScript function source, `(args, S) => value`: S is the
   * stand-in (S.emit(event, payload), S.calls, S.state, S.sleep(ms)). A thrown
   * value becomes the rejection.
   */
  handlers?: Record<string, string>;
  /** Local storage entries set before the page loads. */
  storage?: Record<string, string>;
  /** Colour scheme the "system" reports. */
  colorScheme?: "light" | "dark";
};

// A saved language-model section, off.
export const SLM_SECTION = {
  enabled: false,
  mode: "completion",
  model: "qwen",
  temperature: 0.1,
  max_tokens: 512,
  batch_size: 2,
  skip_dense_chunks: true,
  target_entities: ["شخص"],
};

export const READY_RESPONSES: Record<string, { result: unknown }> = {
  get_appearance_config: { result: { theme: "light" } },
  set_appearance_config: { result: { theme: "light" } },
  get_privacy_config: { result: { telemetry_consent: "declined" } },
  python_status: {
    result: {
      running: true,
      models: [
        { name: "ocr", state: "AVAILABLE", detail: null },
        { name: "gliner", state: "AVAILABLE", detail: null },
      ],
    },
  },
  get_documents_config: {
    result: { max_size_mb: 100, max_pages: 500, allowed_extensions: ["pdf", "docx", "txt", "png", "jpg"] },
  },
  "plugin:app|version": { result: "0.12.5" },
};

function standinSource(s: Scenario): string {
  const responses = { ...READY_RESPONSES, ...(s.responses ?? {}) };
  const handlers = Object.entries(s.handlers ?? {})
    .map(([name, src]) => `${JSON.stringify(name)}: (${src}),`)
    .join("\n");
  return `
(() => {
  try {
    const storage = ${JSON.stringify(s.storage ?? {})};
    if (!sessionStorage.getItem("__standin_seeded")) {
      for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
      sessionStorage.setItem("__standin_seeded", "1");
    }
  } catch (e) {}
  if (${s.shell !== false}) window.__ORVEK_SHELL__ = true;
  const listeners = new Map();
  let nextId = 1;
  const S = {
    calls: [],
    state: {},
    responses: ${JSON.stringify(responses)},
    handlers: {
${handlers}
    },
    sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
    emit(event, payload) {
      for (const [, l] of listeners) if (l.event === event) l.handler({ event, payload });
    },
    listenerCount(event) {
      let n = 0;
      for (const [, l] of listeners) if (l.event === event) n++;
      return n;
    },
  };
  window.__standin = S;
  const bridge = {
    invoke(cmd, args) {
      S.calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
      const h = S.handlers[cmd];
      if (h) return Promise.resolve().then(() => h(args ?? {}, S));
      const r = S.responses[cmd];
      if (!r) return Promise.reject("Command " + cmd + " not found");
      if ("error" in r) return Promise.reject(r.error);
      return Promise.resolve(JSON.parse(JSON.stringify(r.result)));
    },
    listen(event, handler) {
      const id = nextId++;
      listeners.set(id, { event, handler });
      return Promise.resolve(() => listeners.delete(id));
    },
  };
  if (${s.bridge !== false}) {
    const delay = ${s.bridgeDelayMs ?? 0};
    if (delay > 0) setTimeout(() => (window.__ORVEK_BRIDGE__ = bridge), delay);
    else window.__ORVEK_BRIDGE__ = bridge;
  }
})();`;
}

const ERRORS = new WeakMap<Page, string[]>();

export async function openPage(browser: Browser, url: string, scenario: Scenario = {}): Promise<Page> {
  const context = await browser.newContext({
    viewport: { width: 1280, height: 800 },
    colorScheme: scenario.colorScheme ?? "light",
  });
  const page = await context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  ERRORS.set(page, errors);
  await page.addInitScript({ content: standinSource(scenario) });
  await page.goto(url);
  return page;
}

export function pageErrors(page: Page): string[] {
  return ERRORS.get(page) ?? [];
}

export async function calls(page: Page, cmd?: string): Promise<{ cmd: string; args: Record<string, unknown> }[]> {
  const all = await page.evaluate(
    () => (window as unknown as { __standin: { calls: { cmd: string; args: Record<string, unknown> }[] } }).__standin.calls,
  );
  return cmd ? all.filter((c) => c.cmd === cmd) : all;
}

export async function emit(page: Page, event: string, payload: unknown): Promise<void> {
  await page.evaluate(
    ([e, p]) => (window as unknown as { __standin: { emit: (e: string, p: unknown) => void } }).__standin.emit(e as string, p),
    [event, payload] as const,
  );
}

export async function shot(page: Page, name: string): Promise<void> {
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: join(ARTIFACTS, `${name}.png`) });
}

/**
 * Whether `text` is drawn left to right inside the element `selector` finds:
 * each of its characters (those drawn with a width) starts to the right of the
 * one before. A path or a key chord in a right-to-left line that is not
 * isolated has its neutral characters moved ("~/.local" drawn as ".local/~").
 */
export async function drawnLeftToRight(page: Page, selector: string, text: string): Promise<boolean> {
  const lefts = await page.evaluate(
    ([selector, text]) => {
      const root = document.querySelector(selector);
      if (!root) throw new Error(`no ${selector}`);
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const at = node.textContent!.indexOf(text);
        if (at < 0) continue;
        const xs: number[] = [];
        for (let i = 0; i < text.length; i++) {
          const range = document.createRange();
          range.setStart(node, at + i);
          range.setEnd(node, at + i + 1);
          const box = range.getBoundingClientRect();
          if (box.width > 0) xs.push(box.left);
        }
        return xs;
      }
      throw new Error(`${selector} holds no ${JSON.stringify(text)}`);
    },
    [selector, text] as const,
  );
  return lefts.length > 1 && lefts.every((x, i) => i === 0 || x > lefts[i - 1]);
}

/**
 * A saved project of one job, "phones.txt": a page of `count` lines, each
 * `lineHead(i)` and a mobile number that is a pending finding, and the
 * further pages given.
 */
export function phonesProject(
  count: number,
  lineHead: (i: number) => string,
  morePages: { page_number: number; text: string }[] = [],
): string {
  const lines: string[] = [];
  const entities: unknown[] = [];
  let at = 0;
  for (let i = 0; i < count; i++) {
    const phone = "05" + String(i).padStart(8, "0");
    const head = lineHead(i);
    const start = at + head.length;
    entities.push({
      id: `e${i}`,
      label: "PHONE",
      text: phone,
      start,
      end: start + 10,
      confidence: 0.95,
      status: "pending",
      page: 1,
    });
    lines.push(head + phone);
    at += head.length + phone.length + 1;
  }
  const document = { document_id: "doc-phones", pages: [{ page_number: 1, text: lines.join("\n") }, ...morePages] };
  const job = { path: "/home/u/phones.txt", filename: "phones.txt", status: "completed", progress: 100, document };
  return JSON.stringify({ version: 2, app: "ORVEK", jobs: [{ ...job, fusedEntitiesFull: entities }] });
}

/** The page in a window of `size` (when given), with the project text opened from the home view. */
export async function openProject(
  browser: Browser,
  url: string,
  project: string,
  { locale = "en", size }: { locale?: string; size?: { width: number; height: number } } = {},
): Promise<Page> {
  const page = await openPage(browser, url, {
    storage: { "orvek.locale": locale },
    handlers: {
      "plugin:dialog|open": `() => "/home/u/p.ORVEK.json"`,
      "plugin:fs|read_text_file": `() => ${JSON.stringify(project)}`,
      "plugin:fs|exists": `() => true`,
    },
  });
  if (size) await page.setViewportSize(size);
  await page.locator(".home").waitFor();
  await page
    .locator(".home button")
    .filter({ hasText: locale === "en" ? "Open project" : "فتح مشروع" })
    .first()
    .click();
  return page;
}

/** `openProject`, then the review of its first job. */
export async function openProjectReview(...args: Parameters<typeof openProject>): Promise<Page> {
  const page = await openProject(...args);
  await page.locator(".import-actions__review").first().click();
  await page.locator(".review-row.is-selected").waitFor();
  return page;
}
