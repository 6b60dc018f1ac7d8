import { describe, expect, it } from "vitest";
import { openPage, shot, servePage } from "./harness";

const site = servePage();

const project = (jobs: unknown[], app = "ORVEK") =>
  JSON.stringify({ version: 2, app, saved_at: "2026-03-01T10:00:00.000Z", jobs });

describe("home view", () => {
  it.each([
    ["ar", "←", "rtl", "بدء التهيئة »"],
    ["en", "→", "ltr", "Import documents"],
  ])("in %s the arrows point %s and the panels run %s", async (locale, arrow, dir, label) => {
    const page = await openPage(site.browser, site.url, { storage: { "orvek.locale": locale } });
    await page.locator(".home").waitFor();
    await expect.poll(() => page.locator(".home__import").textContent()).toBe(`${label} ${arrow}`);
    await expect.poll(() => page.locator(".home__actions").getAttribute("dir")).toBe(dir);
    await expect.poll(() => page.locator(".home-visual").getAttribute("dir")).toBe(dir);
    await expect.poll(() => page.locator(".home-visual__arrow").allTextContents()).toEqual([arrow, arrow, arrow]);
    await shot(page, `home-${locale}`);
    await page.context().close();
  });

  it("opening a project: cancelled, refused and opened", async () => {
    const page = await openPage(site.browser, site.url, {
      storage: { "orvek.locale": "en" },
      handlers: {
        "plugin:dialog|open": `(args, S) => S.state.pick ?? null`,
        "plugin:fs|read_text_file": `(args, S) => S.state.files[args.path]`,
        "plugin:fs|exists": `() => true`,
      },
    });
    await page.locator(".home").waitFor();
    await page.evaluate(
      ([other, empty, good]) => {
        (window as unknown as { __standin: { state: Record<string, unknown> } }).__standin.state.files = {
          "/p/other.json": other,
          "/p/empty.json": empty,
          "/p/good.ORVEK.json": good,
        };
      },
      [
        project([{ path: "/d/a.txt" }], "SOMETHING_ELSE"),
        project([]),
        project([
          {
            path: "/d/a.txt",
            document: { document_id: "x", pages: [{ page_number: 1, text: "hi" }] },
            fusedEntitiesFull: [{ id: "e1", label: "PERSON", text: "hi" }],
          },
        ]),
      ],
    );
    const setPick = (p: string | null) =>
      page.evaluate(
        (v) => ((window as unknown as { __standin: { state: Record<string, unknown> } }).__standin.state.pick = v),
        p,
      );

    await page.locator(".home__open").click();
    await page.locator(".ui-toast").filter({ hasText: "Open project was cancelled." }).waitFor();

    await setPick("/p/other.json");
    await page.locator(".home__open").click();
    await page.getByRole("alert").waitFor();
    await expect.poll(() => page.getByRole("alert").textContent()).toBe("This file is not a ORVEK project.");

    await setPick("/p/empty.json");
    await page.locator(".home__open").click();
    await expect.poll(() => page.getByRole("alert").textContent()).toBe("Project file has no usable jobs.");

    await setPick("/p/good.ORVEK.json");
    await page.locator(".home__open").click();
    await page.locator(".step-rail").waitFor();
    await expect.poll(() => page.locator('.step-rail__step[data-state="current"]').getAttribute("data-step")).toBe("detect");
    await page.locator(".ui-toast").filter({ hasText: "Opened “good.ORVEK.json” (1 job(s))." }).waitFor();
    await expect.poll(() => page.locator(".step-rail__project-name").textContent()).toBe("good.ORVEK.json");
    await expect.poll(() => page.locator(".step-rail__project-status").textContent()).toMatch(/^Last saved: /);
    await shot(page, "home-opened-project-en");
    await page.context().close();
  });
});
