// At the smallest window the application allows (720 × 520) every job row
// keeps its file name readable beside its chip and buttons, the export
// view's Export button is in view without scrolling, and the review keeps
// every control in view.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { openProject, openProjectReview, pageErrors, phonesProject, shot, servePage } from "./harness";

const site = servePage();

const entity = (id: string, status: string) => ({ id, label: "PHONE", text: "0501234567", start: 0, end: 10, page: 1, status });
const job = (filename: string, over: Record<string, unknown> = {}) => ({
  path: `/home/u/${filename}`,
  filename,
  status: "completed",
  progress: 100,
  document: { document_id: filename, pages: [{ page_number: 1, text: "0501234567" }] },
  fusedEntitiesFull: [entity("a", "pending"), entity("b", "pending")],
  ...over,
});
const project = {
  version: 2,
  app: "ORVEK",
  jobs: [
    job("عقد إيجار الشقة السكنية في الرياض.docx"),
    job("quarterly-financial-statement-final-v3.pdf"),
    job("scan.png", { status: "failed", document: undefined, fusedEntitiesFull: undefined }),
  ],
};

/** The project above opened from the home view, in a 720 × 520 window. */
const openSmallProject = (locale: string) =>
  openProject(site.browser, site.url, JSON.stringify(project), { locale, size: { width: 720, height: 520 } });

describe("small window", () => {
  it.each(["en", "ar"])("%s: at 720 × 520 every job row shows its file name", async (locale) => {
    const page = await openSmallProject(locale);
    await page.locator(".job-queue__name").first().waitFor({ state: "attached" });
    await page.locator(".job-queue").scrollIntoViewIfNeeded();
    await shot(page, `small-window-jobs-${locale}`);
    const rows = await page.locator(".job-queue__item").evaluateAll((items) =>
      items.map((item) => {
        const name = item.querySelector<HTMLElement>(".job-queue__name")!;
        const box = name.getBoundingClientRect();
        const others = [...item.querySelectorAll<HTMLElement>(".review-chip, .job-queue__actions button")].map((el) =>
          el.getBoundingClientRect(),
        );
        const overlaps = others.some((o) => o.left < box.right && box.left < o.right && o.top < box.bottom && box.top < o.bottom);
        return { text: name.textContent, width: box.width, full: name.scrollWidth, overlaps };
      }),
    );
    expect(rows).toHaveLength(3);
    for (const r of rows) {
      expect(r.overlaps, r.text ?? "").toBe(false);
      // The whole name, or at least a readable part of a long one.
      expect(r.width, r.text ?? "").toBeGreaterThanOrEqual(Math.min(r.full, 160));
    }
    expect(pageErrors(page)).toEqual([]);
    await page.context().close();
  });

  it.each([
    ["en", "Export"],
    ["ar", "تصدير"],
  ])("%s: at 720 × 520 the export view's first control is in view", async (locale, label) => {
    const page = await openSmallProject(locale);
    await page.locator(".import-actions__review").first().click();
    await page.locator(".review-row.is-selected").waitFor();
    await page.keyboard.press("a");
    await page.locator(".review-toolbar .ui-btn--primary").click();
    const exportButton = page.locator(".export-actions .ui-btn--primary");
    await expect.poll(() => exportButton.textContent()).toBe(label);
    const box = await exportButton.evaluate((el) => {
      const b = el.getBoundingClientRect();
      const header = document.querySelector(".app-shell__header")!.getBoundingClientRect();
      return { top: b.top, bottom: b.bottom, below: header.bottom };
    });
    expect(box.top).toBeGreaterThanOrEqual(box.below);
    expect(box.bottom).toBeLessThanOrEqual(520);
    await shot(page, `small-window-export-${locale}`);
    expect(pageErrors(page)).toEqual([]);
    await page.context().close();
  });
});

// The review of 200 findings on two pages in the small windows the application
// allows (720 × 520, and 800 × 600), in English and Arabic: every control of
// the review is in the window, and a click at its middle reaches that control
// (nothing lies over the decision bar); the decision bar's buttons do what
// they say.
const second = { page_number: 2, text: "Page two" };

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
    const page = await openProjectReview(
      site.browser,
      site.url,
      phonesProject(200, (i) => `Line ${i}: mobile `, [second]),
      {
        locale,
        size: { width, height },
      },
    );
    // The opening's toast leaves after a few seconds; what lies under it is what is judged here.
    await page.locator(".ui-toast-stack").evaluate((el) => (el.style.visibility = "hidden"));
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
