// Opening one view on the test-only views page (see e2e/views/main.tsx).
import type { Browser, Page } from "playwright-core";
import { openPage, type Scenario } from "./harness";

export async function openView(browser: Browser, url: string, fixture: unknown, scenario: Scenario = {}): Promise<Page> {
  return openPage(browser, `${url}#${encodeURIComponent(JSON.stringify(fixture))}`, scenario);
}

export async function viewEvents(page: Page, name?: string): Promise<unknown[][]> {
  const all = await page.evaluate(() => (window as unknown as { __viewEvents: Array<[string, unknown[]]> }).__viewEvents);
  return all.filter(([n]) => !name || n === name).map(([, args]) => args);
}

/** Replaces the clipboard with a recorder; `fail` makes every write reject. */
export async function recordClipboard(page: Page, fail = false): Promise<void> {
  await page.evaluate((failing) => {
    const w = window as unknown as { __clip: string[] };
    w.__clip = [];
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: {
        writeText: (text: string) => (failing ? Promise.reject(new Error("denied")) : (w.__clip.push(text), Promise.resolve())),
      },
    });
  }, fail);
}

export const clipboard = (page: Page) => page.evaluate(() => (window as unknown as { __clip: string[] }).__clip);
