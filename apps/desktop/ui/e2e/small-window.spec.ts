// At the smallest window the application allows (720 × 520) every job row
// keeps its file name readable beside its chip and buttons, and the export
// view's Export button is in view without scrolling.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { openPage, pageErrors, shot, servePage } from "./harness";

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
async function openSmallProject(locale: string): Promise<Page> {
  const page = await openPage(site.browser, site.url, {
    storage: { "orvek.locale": locale },
    handlers: {
      "plugin:dialog|open": `() => "/home/u/p.ORVEK.json"`,
      "plugin:fs|read_text_file": `() => ${JSON.stringify(JSON.stringify(project))}`,
      "plugin:fs|exists": `() => true`,
    },
  });
  await page.setViewportSize({ width: 720, height: 520 });
  await page.locator(".home").waitFor();
  await page
    .locator(".home button")
    .filter({ hasText: locale === "en" ? "Open project" : "فتح مشروع" })
    .first()
    .click();
  return page;
}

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
