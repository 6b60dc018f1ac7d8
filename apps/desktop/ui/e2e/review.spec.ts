import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { drawnLeftToRight, pageErrors, shot, servePage } from "./harness";
import { openView, viewEvents } from "./viewpage";
import { buildViews } from "./views/build";

const site = servePage(buildViews);

const accepted = { action: "accepted", at: "2026-01-01T00:00:00.000Z", detail: { edited_by: "user" } };
const session = {
  document: {
    document_id: "doc-1",
    pages: [
      { page_number: 1, text: "Ali Hassan met Sara in Riyadh." },
      { page_number: 2, text: "Sara signed the deed in Jeddah." },
    ],
  },
  filename: "deed.txt",
  path: "/home/u/deed.txt",
  sourceTrusted: true,
  sourceMissing: false,
  entities: [
    {
      id: "a",
      label: "شخص",
      text: "Ali Hassan",
      start: 0,
      end: 10,
      confidence: 0.9,
      sources: ["gliner"],
      status: "pending",
      page: 1,
    },
    { id: "b", label: "شخص", text: "Sara", start: 15, end: 19, confidence: 0.8, sources: ["regex"], status: "pending", page: 1 },
    {
      id: "c",
      label: "مدينة",
      text: "Riyadh",
      start: 23,
      end: 29,
      confidence: 0.7,
      sources: ["slm"],
      status: "accepted",
      page: 1,
      history: [accepted],
    },
    {
      id: "d",
      label: "مدينة",
      text: "Jeddah",
      start: 24,
      end: 30,
      confidence: 0.6,
      sources: ["gliner"],
      status: "pending",
      page: 2,
    },
  ],
};

type E = { id: string; status: string; text: string };
const lastList = async (page: Page) => {
  const events = await viewEvents(page, "entitiesChange");
  return (events[events.length - 1]?.[0] ?? []) as E[];
};
const statusOf = async (page: Page, id: string) => (await lastList(page)).find((e) => e.id === id)?.status;
const selectedRow = (page: Page) => page.locator(".review-row.is-selected .review-row__text").textContent();
const pageLabel = (page: Page) => page.locator(".review-viewer__page").textContent();
const marks = (page: Page) => page.locator(".review-page .review-mark").allTextContents();

async function open(fixtureSession = session, locale = "en"): Promise<Page> {
  const page = await openView(site.browser, site.url, { view: "review", session: fixtureSession, locale });
  await page.locator(".review-view").waitFor();
  await page.locator("body").click({ position: { x: 5, y: 5 } });
  return page;
}

describe("review keyboard map", () => {
  it("accepts, rejects, undoes and redoes from the keyboard", async () => {
    const page = await open();
    await expect.poll(() => page.getByRole("button", { name: "Undo: Nothing to undo" }).isDisabled()).toBe(true);
    await page.keyboard.press("a");
    await expect.poll(() => statusOf(page, "a")).toBe("accepted");
    await expect.poll(() => selectedRow(page)).toBe("Sara");
    await page.keyboard.press("R");
    await expect.poll(() => statusOf(page, "b")).toBe("rejected");
    // The next pending entity lies on page 2: the viewer follows it.
    await expect.poll(() => selectedRow(page)).toBe("Jeddah");
    await expect.poll(() => pageLabel(page)).toBe("Page 2 of 2");
    await page.keyboard.press("Control+z");
    await expect.poll(() => statusOf(page, "b")).toBe("pending");
    await expect.poll(() => selectedRow(page)).toBe("Sara");
    await page.keyboard.press("Control+y");
    await expect.poll(() => statusOf(page, "b")).toBe("rejected");
    await page.keyboard.press("Control+Shift+Z"); // nothing left to redo
    expect((await viewEvents(page, "entitiesChange")).length).toBe(4);
    await page.keyboard.press("Delete");
    await expect.poll(() => statusOf(page, "d")).toBe("rejected");
    await expect.poll(() => page.locator(".review-progress span").textContent()).toBe("Review complete — no pending entities");
    expect(pageErrors(page)).toEqual([]);
    await page.context().close();
  });

  it("keys typed into a field stay in the field; ? opens the shortcuts outside one", async () => {
    const page = await open();
    const search = page.getByPlaceholder("Search entities…");
    await search.click();
    await page.keyboard.type("a?");
    await expect.poll(() => search.inputValue()).toBe("a?");
    await expect.poll(() => viewEvents(page, "entitiesChange")).toEqual([]);
    await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
    await search.fill("");
    await page.locator("body").click({ position: { x: 5, y: 5 } });
    await page.keyboard.press("?");
    const dialog = page.getByRole("dialog", { name: "Keyboard shortcuts" });
    await dialog.waitFor();
    await expect
      .poll(() => dialog.locator("kbd").allTextContents())
      .toEqual(["A", "R", "M", "S", "Del", "↑ / ↓", "← / →", "⌘Z", "⌘F", "?"]);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await page.context().close();
  });

  it("draws the key chords left to right in the Arabic page", async () => {
    const page = await open(session, "ar");
    expect(await drawnLeftToRight(page, ".review-panel__hint", "⌘/Ctrl")).toBe(true);
    await page.keyboard.press("?");
    await page.getByRole("dialog").waitFor();
    for (const chord of ["⌘Z", "⌘F", "↑ / ↓", "← / →"])
      expect(await drawnLeftToRight(page, ".review-shortcuts", chord), chord).toBe(true);
    await shot(page, "shortcuts-ar");
    await page.context().close();
  });

  it("finds across pages, moves between hits with Enter and Shift+Enter, closes with Escape", async () => {
    const page = await open();
    await page.keyboard.press("Control+f");
    const field = page.getByPlaceholder("Find…");
    await expect.poll(() => field.evaluate((el) => el === document.activeElement)).toBe(true);
    await expect.poll(() => page.locator(".review-find-bar__count").textContent()).toBe("—");
    await page.keyboard.type("SARA");
    await expect.poll(() => page.locator(".review-find-bar__count").textContent()).toBe("1 of 2");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator(".review-find-bar__count").textContent()).toBe("2 of 2");
    await expect.poll(() => pageLabel(page)).toBe("Page 2 of 2");
    await expect.poll(() => page.locator(".review-find--active").textContent()).toBe("Sara");
    await page.keyboard.press("Enter"); // wraps round
    await expect.poll(() => pageLabel(page)).toBe("Page 1 of 2");
    await page.keyboard.press("Shift+Enter");
    await expect.poll(() => page.locator(".review-find-bar__count").textContent()).toBe("2 of 2");
    await page.keyboard.press("Escape");
    await expect.poll(() => field.count()).toBe(0);
    await page.context().close();
  });

  it("zooms within 75 % and 200 %, pages with the arrows and marks accepted or selected entities only", async () => {
    const page = await open();
    const zoom = page.getByRole("button", { name: "Reset zoom" });
    for (let i = 0; i < 6; i++) await page.keyboard.press("Control+=");
    await expect.poll(() => zoom.textContent()).toBe("200%");
    for (let i = 0; i < 8; i++) await page.keyboard.press("Control+-");
    await expect.poll(() => zoom.textContent()).toBe("75%");
    await page.keyboard.press("Control+0");
    await expect.poll(() => zoom.textContent()).toBe("100%");
    // The pending entity "Ali Hassan" is marked only while it is selected.
    await expect.poll(() => marks(page)).toEqual(["Ali Hassan", "Riyadh"]);
    await page.keyboard.press("ArrowDown");
    await expect.poll(() => marks(page)).toEqual(["Sara", "Riyadh"]);
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => pageLabel(page)).toBe("Page 2 of 2");
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => pageLabel(page)).toBe("Page 2 of 2");
    await page.keyboard.press("ArrowLeft");
    await expect.poll(() => pageLabel(page)).toBe("Page 1 of 2");
    await shot(page, "review-en");
    await page.context().close();
  });

  it("merges with M, splits with S, and a click with Ctrl checks entities", async () => {
    const page = await open();
    await page.keyboard.press("m");
    let list = await lastList(page);
    const merged = list[list.length - 1] as E & { start: number; end: number };
    expect([merged.text, merged.start, merged.end, merged.status]).toEqual(["Ali Hassan met Sara", 0, 19, "accepted"]);
    await expect.poll(() => page.locator(".review-success").textContent()).toBe("Merged 2 entities.");
    await page.keyboard.press("s");
    list = await lastList(page);
    expect(list.map((e) => e.text)).toEqual(["Riyadh", "Jeddah", "Ali Hassa", "n met Sara"]);
    await expect.poll(() => page.locator(".review-success").textContent()).toBe("Entity split.");
    await page.locator(".review-row", { hasText: "Riyadh" }).click({ modifiers: ["Control"] });
    await page.locator(".review-row", { hasText: "Jeddah" }).click({ modifiers: ["Control"] });
    await expect.poll(() => page.getByRole("button", { name: "Merge (3)" }).isEnabled()).toBe(true);
    await page.getByRole("button", { name: "Clear selection" }).click();
    await expect
      .poll(() => page.getByRole("button", { name: "Merge: Select at least two entities to merge" }).isDisabled())
      .toBe(true);
    await page.context().close();
  });

  it("relabels through the label field, adds an entity by hand and filters by label", async () => {
    const page = await open();
    const label = page.getByLabel("Label", { exact: true });
    await label.fill(" phone ");
    await page.getByRole("button", { name: "Save label" }).click();
    let list = await lastList(page);
    expect(list[0]).toMatchObject({ id: "a", label: "رقم هاتف", status: "accepted" });
    await expect.poll(() => page.locator(".review-success").textContent()).toBe("Label updated.");
    await page.getByRole("button", { name: "Add entity" }).click();
    await page.getByLabel("Text", { exact: true }).fill("met");
    await page.getByRole("button", { name: "Add", exact: true }).click();
    list = await lastList(page);
    expect(list[list.length - 1]).toMatchObject({ text: "met", start: 11, end: 14, label: "شخص", sources: ["manual"], page: 1 });
    await expect.poll(() => page.locator(".review-success").textContent()).toBe("Entity added.");
    await page.locator(".review-panel__tools select").selectOption("مدينة");
    await expect.poll(() => page.locator(".review-row__text").allTextContents()).toEqual(["Riyadh", "Jeddah"]);
    await page.locator(".review-panel__tools select").selectOption("ACCEPTED");
    await expect.poll(() => page.locator(".review-row__text").allTextContents()).toEqual(["Ali Hassan", "Riyadh", "met"]);
    await page.context().close();
  });

  it("a one-page document has no thumbnail strip or toggle, and M on the last entity reports the error", async () => {
    const single = {
      ...session,
      document: { ...session.document, pages: [session.document.pages[0]] },
      entities: session.entities.slice(0, 1),
    };
    const page = await open(single);
    await expect.poll(() => page.locator(".review-thumbs").count()).toBe(0);
    await expect.poll(() => page.getByRole("button", { name: "Hide thumbnails" }).count()).toBe(0);
    await page.keyboard.press("m");
    await expect.poll(() => page.locator(".review-error").textContent()).toBe("Select at least two entities to merge");
    await expect.poll(() => viewEvents(page, "entitiesChange")).toEqual([]);
    await page.context().close();
  });
});
