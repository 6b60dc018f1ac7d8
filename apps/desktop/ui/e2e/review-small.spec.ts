// The review in the small windows the application allows (720 × 520, and
// 800 × 600), in English and Arabic: every control of the review is in the
// window, and a click at its middle reaches that control (nothing lies over
// the decision bar); the decision bar's buttons do what they say.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { openPage, pageErrors, shot, servePage } from "./harness";

const site = servePage();

// A page of 200 lines with a phone number each, all of them findings.
function project(): string {
  const lines: string[] = [];
  const entities: unknown[] = [];
  let at = 0;
  for (let i = 0; i < 200; i++) {
    const phone = "05" + String(i).padStart(8, "0");
    const head = `Line ${i}: mobile `;
    const start = at + head.length;
    entities.push({
      id: `e${i}`,
      label: "PHONE",
      text: phone,
      start,
      end: start + 10,
      page: 1,
      status: "pending",
      confidence: 0.9,
    });
    lines.push(head + phone);
    at += head.length + phone.length + 1;
  }
  const second = { page_number: 2, text: "Page two" };
  const document = { document_id: "d", pages: [{ page_number: 1, text: lines.join("\n") }, second] };
  const job = { path: "/home/u/phones.txt", filename: "phones.txt", status: "completed", progress: 100, document };
  return JSON.stringify({ version: 2, app: "ORVEK", jobs: [{ ...job, fusedEntitiesFull: entities }] });
}

async function openReview(locale: string, width: number, height: number): Promise<Page> {
  const page = await openPage(site.browser, site.url, {
    storage: { "orvek.locale": locale },
    handlers: {
      "plugin:dialog|open": `() => "/home/u/phones.ORVEK.json"`,
      "plugin:fs|read_text_file": `() => ${JSON.stringify(project())}`,
      "plugin:fs|exists": `() => true`,
    },
  });
  await page.setViewportSize({ width, height });
  await page.locator(".home").waitFor();
  await page
    .locator(".home button")
    .filter({ hasText: locale === "en" ? "Open project" : "فتح مشروع" })
    .first()
    .click();
  await page.locator(".import-actions__review").click();
  await page.locator(".review-row.is-selected").waitFor();
  // The opening's toast leaves after a few seconds; what lies under it is what is judged here.
  await page.locator(".ui-toast-stack").evaluate((el) => (el.style.visibility = "hidden"));
  return page;
}

/**
 * The review's controls that are not in the window, or whose middle another
 * element covers (named by its text), without scrolling anything.
 */
const blockedControls = (page: Page) =>
  page.evaluate(() => {
    const controls = [
      ...document.querySelectorAll<HTMLElement>(
        ".review-toolbar button, .review-viewer__bar button, .review-panel__tools > *:not(.review-panel__hint), .review-decision button",
      ),
    ];
    const out: string[] = [];
    for (const el of controls) {
      const r = el.getBoundingClientRect();
      const name = el.getAttribute("aria-label") ?? el.textContent?.trim() ?? el.tagName;
      if (r.width === 0 || r.top < 0 || r.left < 0 || r.bottom > window.innerHeight || r.right > window.innerWidth) {
        out.push(`${name}: out of the window ${JSON.stringify([r.left, r.top, r.right, r.bottom].map(Math.round))}`);
        continue;
      }
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (!hit || !(el === hit || el.contains(hit))) out.push(`${name}: covered by ${hit?.textContent?.trim().slice(0, 40)}`);
    }
    return out;
  });

describe("review in a small window", () => {
  it.each([
    ["en", 720, 520],
    ["ar", 720, 520],
    ["en", 800, 600],
    ["ar", 800, 600],
  ])("%s at %i × %i: every control is in view and takes its own click", async (locale, width, height) => {
    const page = await openReview(locale, width, height);
    await shot(page, `review-small-${locale}-${width}`);
    expect(await blockedControls(page)).toEqual([]);
    // The decision bar's buttons, clicked where they are drawn.
    const bar = page.locator(".review-decision button");
    const selected = () => page.locator(".review-row.is-selected .review-row__text").textContent();
    await bar.nth(3).click();
    await expect.poll(selected).toBe("0500000001");
    await bar.nth(0).click();
    await expect.poll(selected).toBe("0500000000");
    // A decision moves on to the next pending entity: the progress line counts it.
    const progress = () => page.locator(".review-progress span").textContent();
    await bar.nth(1).click();
    await expect.poll(progress).toContain("199");
    await bar.nth(2).click();
    await expect.poll(progress).toContain("198");
    expect(await page.locator(".review-row.is-rejected").count()).toBe(1);
    expect(await page.locator(".ui-dialog").count()).toBe(0);
    expect(pageErrors(page)).toEqual([]);
    await page.context().close();
  });
});
