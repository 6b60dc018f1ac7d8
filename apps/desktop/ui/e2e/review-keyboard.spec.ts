// The review of 1,000 findings in the whole page, from the keyboard: the
// entity list is one Tab stop whose rows Up and Down walk, and the shell's
// header and the decision bar stay in the window while the list scrolls.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { openProjectReview, pageErrors, phonesProject, shot, servePage } from "./harness";

const site = servePage();

const FINDINGS = 1000;

// A text of 1,000 lines, each with a mobile number, and its findings as a saved job.
const openReview = () =>
  openProjectReview(
    site.browser,
    site.url,
    phonesProject(FINDINGS, (i) => `سطر ${i}: الجوال `),
  );

/** The focused element: a list row by its entity, any other control by its name. */
const focused = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    if (!el || el === document.body) return "body";
    if (el.getAttribute("role") === "option") return `option:${el.dataset.entityId}:${el.getAttribute("aria-selected")}`;
    return `${el.tagName.toLowerCase()}:${el.getAttribute("aria-label") ?? el.textContent?.trim()}`;
  });

/** Whether the element is wholly inside the window. */
const inWindow = (page: Page, selector: string) =>
  page.locator(selector).evaluate((el) => {
    const box = el.getBoundingClientRect();
    return box.top >= 0 && box.bottom <= window.innerHeight && box.height > 0;
  });

const selectedText = (page: Page) => page.locator(".review-row.is-selected .review-row__text").textContent();

describe("review of 1,000 findings from the keyboard", () => {
  it("Tab passes each control once from the search box to the decision bar; Up and Down walk the rows", async () => {
    const page = await openReview();
    await page.getByPlaceholder("Search entities…").focus();
    const stops: string[] = [];
    for (let i = 0; i < 12 && !stops.at(-1)?.startsWith("button:Accept"); i++) {
      await page.keyboard.press("Tab");
      stops.push(await focused(page));
    }
    // Merge and Clear selection are disabled with nothing checked, Previous at the first row.
    expect(stops).toEqual(["select:All", "button:Add entity", "option:e0:true", "button:Accept"]);
    expect(await page.locator('[role="option"][tabindex="0"]').count()).toBe(1);
    expect(await page.locator('[role="option"]').first().getAttribute("aria-setsize")).toBe(String(FINDINGS));

    await page.keyboard.press("Shift+Tab");
    for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowDown");
    await expect.poll(() => focused(page)).toBe("option:e3:true");
    await page.keyboard.press("ArrowUp");
    await expect.poll(() => focused(page)).toBe("option:e2:true");
    // The letters keep their meaning in the list: A accepts and moves on, the focus with it.
    await page.keyboard.press("a");
    await expect.poll(() => page.locator(".review-progress span").textContent()).toBe("Reviewed 1 of 1000 — 999 remaining");
    await expect.poll(() => focused(page)).toBe("option:e3:true");
    // Far past the rows first drawn: the focus stays on the selected row.
    for (let i = 0; i < 60; i++) await page.keyboard.press("ArrowDown");
    await expect.poll(() => focused(page)).toBe("option:e63:true");
    expect(await selectedText(page)).toBe("0500000063");
    // Tab from the row still reaches the decision bar.
    await page.keyboard.press("Tab");
    await expect.poll(() => focused(page)).toBe("button:Previous");
    expect(pageErrors(page)).toEqual([]);
    await page.context().close();
  });

  it("keeps the focus on a control when its own is disabled or goes away, so Tab goes on", async () => {
    const page = await openReview();
    // "Accept all pending" is disabled once nothing is pending: the nearest control before it takes the focus.
    await page.getByRole("button", { name: "Accept all pending" }).focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator(".review-progress span").textContent()).toContain("complete");
    await expect.poll(() => focused(page)).toBe("button:Undo");
    await page.keyboard.press("Tab");
    await expect.poll(() => focused(page)).toBe("button:Continue to export");
    // "Add" goes with its form: the focus goes back to the control before the form.
    await page.getByRole("button", { name: "Add entity" }).click();
    await page.locator(".review-add input").first().fill("سطر");
    await page.locator(".review-add").getByRole("button", { name: "Add", exact: true }).focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator(".review-add").count()).toBe(0);
    await expect.poll(() => focused(page)).not.toBe("body");
    const at = await focused(page);
    await page.keyboard.press("Tab");
    await expect.poll(() => focused(page)).not.toBe(at);
    expect(await focused(page)).not.toBe("body");
    // Tab on the page's last control goes round to its first.
    const last = await page.evaluate(() => {
      const drawn = [
        ...document.querySelectorAll<HTMLElement>("summary, button:not([disabled]), input, select, [tabindex='0']"),
      ].filter((el) => el.checkVisibility({ visibilityProperty: true }));
      drawn[drawn.length - 1].focus();
      return drawn[drawn.length - 1].outerHTML.slice(0, 80);
    });
    expect(await focused(page), last).not.toBe("body");
    await page.keyboard.press("Tab");
    await expect.poll(() => focused(page), { message: last }).toBe("button:Workspace home");
    expect(pageErrors(page)).toEqual([]);
    await page.context().close();
  });

  it("keeps the header and the decision bar in the window while the list and the page text scroll", async () => {
    const page = await openReview();
    const list = page.locator(".review-list");
    await list.hover();
    await page.mouse.wheel(0, 20000);
    await expect.poll(() => list.evaluate((el) => el.scrollTop)).toBeGreaterThan(1000);
    await page.locator(".review-page").hover();
    await page.mouse.wheel(0, 20000);
    await expect.poll(() => page.locator(".review-page").evaluate((el) => el.scrollTop)).toBeGreaterThan(1000);
    expect(await inWindow(page, ".app-shell__header")).toBe(true);
    expect(await inWindow(page, ".review-decision")).toBe(true);
    // Stepping far down the list moves the list, not the page.
    await page.locator("body").click({ position: { x: 5, y: 300 } });
    for (let i = 0; i < 200; i++) await page.keyboard.press("ArrowDown");
    await expect.poll(() => selectedText(page)).toBe("0500000200");
    expect(await inWindow(page, ".review-row.is-selected")).toBe(true);
    expect(await inWindow(page, ".app-shell__header")).toBe(true);
    expect(await inWindow(page, ".review-decision")).toBe(true);
    await shot(page, "review-1000-scrolled-en");
    await page.context().close();
  });
});
