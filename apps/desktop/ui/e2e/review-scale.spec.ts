// The review of a document with 50,000 findings, in the whole page: a project
// holding one such job is opened, its review opened, every pending entity
// accepted, the step undone, and the selection moved from entity to entity.
// Each step is timed in the page, from the click or key to the frame that
// shows its result, and the figures are printed.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { openPage, pageErrors, shot, servePage } from "./harness";

const site = servePage();

const FINDINGS = 50000;

// Runs in the page (the stand-in's handler): a text of 60,000 lines, each with
// an ID-like number, a mobile number and an e-mail address, and the first
// 50,000 of its findings as a saved job, the way the rule detector gives them:
// cut there, and with offsets counted from the start of their chunk (400
// lines), not of the page.
const bigProject = `() => {
  const lines = [];
  const entities = [];
  let at = 0;
  let chunkStart = 0;
  const add = (label, text, page) => {
    const start = page - chunkStart;
    if (entities.length < ${FINDINGS})
      entities.push({ id: "e" + entities.length, label, text, start, end: start + text.length, confidence: 0.95,
        sources: ["regex"], status: "pending", page: 1, chunk: "c1", rule: label.toLowerCase() });
  };
  for (let i = 0; i < 60000; i++) {
    if (i % 400 === 0) chunkStart = at;
    const id = "1" + String(i).padStart(9, "0");
    const phone = "05" + String(i).padStart(8, "0");
    const mail = "user" + i + "@example.com";
    const head = "سطر " + i + ": الهوية ";
    const line = head + id + " الجوال " + phone + " البريد " + mail;
    add("NATIONAL_ID", id, at + head.length);
    add("PHONE", phone, at + head.length + id.length + 8);
    add("EMAIL", mail, at + line.length - mail.length);
    lines.push(line);
    at += line.length + 1;
  }
  const text = lines.join("\\n");
  return JSON.stringify({ version: 2, app: "ORVEK", saved_at: "2026-12-01T10:00:00.000Z", contains_sensitive_pii: true,
    jobs: [{ path: "/home/u/big.txt", filename: "big.txt", status: "completed", progress: 100,
      document: { document_id: "doc-big", pages: [{ page_number: 1, text }] },
      fusedEntitiesFull: entities, fusedEntityCount: entities.length }] });
}`;

/**
 * Clicks the button (by its visible text) or presses the key on the window,
 * then waits, frame by frame, until the text of `selector` reads `expected`;
 * returns the milliseconds taken up to that frame's layout.
 */
async function timed(
  page: Page,
  action: { button: string } | { key: string },
  selector: string,
  expected: string,
): Promise<number> {
  return page.evaluate(
    async ({ action, selector, expected }) => {
      const t0 = performance.now();
      if ("button" in action) {
        const button = [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === action.button);
        if (!button) throw new Error(`no button ${action.button}`);
        button.click();
      } else {
        window.dispatchEvent(new KeyboardEvent("keydown", { key: action.key, bubbles: true }));
      }
      for (;;) {
        await new Promise((r) => requestAnimationFrame(r));
        if (document.querySelector(selector)?.textContent === expected) {
          void document.body.offsetHeight;
          return performance.now() - t0;
        }
        if (performance.now() - t0 > 30000) throw new Error(`${selector} never read ${expected}`);
      }
    },
    { action, selector, expected },
  );
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

describe("review of 50,000 findings", () => {
  it("opens, accepts all pending, undoes and moves between findings within its time budget", async () => {
    const page = await openPage(site.browser, site.url, {
      storage: { "orvek.locale": "en" },
      handlers: {
        "plugin:dialog|open": `() => "/home/u/big.ORVEK.json"`,
        "plugin:fs|read_text_file": bigProject,
        "plugin:fs|exists": `() => true`,
      },
    });
    await page.locator(".home").waitFor();
    await page.getByRole("button", { name: "Open project" }).click();
    await page.locator(".import-actions__review").waitFor({ timeout: 30000 });

    const pending = `Reviewed 0 of ${FINDINGS} — ${FINDINGS} remaining`;
    const open = await page.evaluate(async (expected) => {
      const t0 = performance.now();
      document.querySelector<HTMLButtonElement>(".import-actions__review")!.click();
      for (;;) {
        await new Promise((r) => requestAnimationFrame(r));
        const progress = document.querySelector(".review-progress span")?.textContent;
        if (progress === expected && document.querySelector(".review-row.is-selected")) {
          void document.body.offsetHeight;
          return performance.now() - t0;
        }
        if (performance.now() - t0 > 30000) throw new Error("the review never opened");
      }
    }, pending);

    // Only what is in view is drawn: a few rows, and the marks of the text in view.
    const rows = await page.locator(".review-row").count();
    expect(rows).toBeGreaterThan(3);
    expect(rows).toBeLessThan(200);
    await expect.poll(() => page.locator(".review-page .review-mark").count()).toBe(1);

    const acceptAll = await timed(page, { button: "Accept all pending" }, ".review-success", "All pending entities accepted.");
    await expect.poll(() => page.locator(".review-progress span").textContent()).toBe("Review complete — no pending entities");
    const marks = await page.locator(".review-page .review-mark").count();
    expect(marks).toBeGreaterThan(10);
    expect(marks).toBeLessThan(3000);
    await shot(page, "review-scale-accepted");

    const undo = await timed(page, { button: "Undo" }, ".review-progress span", pending);

    const moves: number[] = [];
    for (let i = 1; i <= 20; i++) {
      // Entity i (0-based) is the (i % 3)th finding of line floor(i / 3).
      const line = Math.floor(i / 3);
      const expected = ["1" + String(line).padStart(9, "0"), "05" + String(line).padStart(8, "0"), `user${line}@example.com`][
        i % 3
      ];
      moves.push(await timed(page, { key: "ArrowDown" }, ".review-row.is-selected .review-row__text", expected));
    }
    const figures = {
      findings: FINDINGS,
      openMs: Math.round(open),
      acceptAllMs: Math.round(acceptAll),
      undoMs: Math.round(undo),
      moveMedianMs: Math.round(median(moves)),
      moveMaxMs: Math.round(Math.max(...moves)),
    };
    console.log(`review benchmark: ${JSON.stringify(figures)}`);
    expect(open).toBeLessThan(2000);
    expect(acceptAll).toBeLessThan(1000);
    expect(undo).toBeLessThan(1000);
    expect(median(moves)).toBeLessThan(50);
    expect(pageErrors(page)).toEqual([]);
    await page.context().close();
  }, 180000);
});
