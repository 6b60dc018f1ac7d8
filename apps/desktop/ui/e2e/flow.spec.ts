import { describe, expect, it } from "vitest";
import { calls, openPage, pageErrors, shot, servePage } from "./harness";

const site = servePage();

const text = "Ali Hassan met Sara in Riyadh.";
const project = {
  version: 2,
  saved_at: "2026-12-01T10:00:00.000Z",
  app: "ORVEK",
  app_version: "0.12.5",
  contains_sensitive_pii: true,
  jobs: [
    {
      path: "/home/u/deed.txt",
      filename: "deed.txt",
      status: "completed",
      progress: 100,
      document: { document_id: "doc-1", pages: [{ page_number: 1, text }] },
      // Fusion's own "accepted" does not count as a decision: review starts pending.
      fusedEntitiesFull: [
        {
          id: "e1",
          label: "PERSON",
          text: "Ali Hassan",
          start: 0,
          end: 10,
          confidence: 0.9,
          sources: ["gliner"],
          status: "accepted",
          page: 1,
        },
        {
          id: "e2",
          label: "PERSON",
          text: "Sara",
          start: 15,
          end: 19,
          confidence: 0.8,
          sources: ["gliner"],
          status: "accepted",
          page: 1,
        },
        {
          id: "e3",
          label: "CITY",
          text: "Riyadh",
          start: 23,
          end: 29,
          confidence: 0.4,
          sources: ["slm"],
          status: "accepted",
          page: 1,
        },
      ],
    },
  ],
};

describe("whole page", () => {
  it("opens a project, reviews, exports TXT and demasks the masked text", async () => {
    const page = await openPage(site.browser, site.url, {
      storage: { "orvek.locale": "en" },
      handlers: {
        "plugin:dialog|open": `() => "/home/u/project.ORVEK.json"`,
        "plugin:fs|read_text_file": `() => ${JSON.stringify(JSON.stringify(project))}`,
        "plugin:fs|exists": `() => true`,
        masking_export: `(a) => {
          let out = a.pages.map((p) => p.text).join("\\n");
          const mapping = a.entities.map((e, i) => ({ original: e.text, replacement: "[PERSON-" + (i + 1) + "]", label: e.label }));
          for (const m of mapping) out = out.split(m.original).join(m.replacement);
          return { success: true, data: { content: out, mapping, report: { strategy: "placeholder" } } };
        }`,
        scan_residuals: `() => ({ categories: [] })`,
        "plugin:dialog|save": `(a) => "/home/u/" + a.options.defaultPath`,
        "plugin:fs|write_text_file": `() => null`,
        cleanup_temps: `() => ({ success: true, data: {} })`,
        masking_demask: `(a) => {
          let out = a.text;
          for (const m of a.mapping) out = out.split(m.replacement).join(m.original);
          return { success: true, data: { demasked_text: out, text: out } };
        }`,
      },
    });
    page.on("dialog", (d) => void d.accept());
    await page.locator(".home").waitFor();
    await page.getByRole("button", { name: "Open project" }).click();
    await page.locator(".import-actions__review").click();

    await page.locator(".review-view").waitFor();
    await expect.poll(() => page.locator(".review-progress span").textContent()).toBe("Reviewed 0 of 3 — 3 remaining");
    await page.locator("body").click({ position: { x: 5, y: 5 } });
    await page.keyboard.press("a");
    await page.keyboard.press("a");
    await page.keyboard.press("r");
    await page.getByRole("button", { name: "Continue to export" }).click();

    await page.locator(".export-view").waitFor();
    await expect.poll(() => page.locator('[data-count="accepted"]').textContent()).toBe("2");
    await page.getByLabel("Format").selectOption("txt");
    await page.getByRole("button", { name: "Export", exact: true }).click();
    const preview = page.getByRole("dialog", { name: "Masked — deed.txt" });
    await expect.poll(() => preview.locator("pre").textContent()).toBe("[PERSON-1] met [PERSON-2] in Riyadh.");
    expect((await calls(page, "plugin:fs|write_text_file"))[0].args).toEqual({
      path: "/home/u/deed.masked.txt",
      contents: "[PERSON-1] met [PERSON-2] in Riyadh.",
    });
    // Only the accepted entities went to the masking.
    expect(((await calls(page, "masking_export"))[0].args.entities as { id: string }[]).map((e) => e.id)).toEqual(["e1", "e2"]);
    await preview.getByRole("button", { name: "Close" }).click();

    // Back in review the decisions stand, and the undo history starts afresh.
    await page
      .getByRole("navigation", { name: "Mask job steps" })
      .getByRole("button", { name: /Review/ })
      .click();
    await page.locator(".review-view").waitFor();
    await expect.poll(() => page.locator(".review-progress span").textContent()).toBe("Review complete — no pending entities");
    await expect.poll(() => page.getByRole("button", { name: "Undo: Nothing to undo" }).isDisabled()).toBe(true);

    await page.locator(".app-shell__header").getByRole("button", { name: "Demask" }).click();
    await page.locator(".demask-view").waitFor();
    await expect.poll(() => page.getByLabel("Mapping source").locator("option").allTextContents()).toEqual(["deed.txt (2)"]);
    await expect.poll(() => page.locator(".demask-strategy").textContent()).toBe("Strategy: placeholder");
    await page.getByRole("tab", { name: "Recovered text" }).click();
    await page.getByLabel("Paste another masked text:").fill("Call [PERSON-2] about [PERSON-1].");
    await page.getByRole("button", { name: "Restore originals from map" }).click();
    await page.getByRole("dialog", { name: "Restore originals from map" }).getByRole("button", { name: "Confirm" }).click();
    await expect
      .poll(() => page.getByRole("textbox", { name: "Restored text" }).inputValue())
      .toBe("Call Sara about Ali Hassan.");
    await shot(page, "flow-demask");
    expect(pageErrors(page)).toEqual([]);
    await page.context().close();
  });
});
