// A detected phone merged with an entity the user added by hand whose text is
// not in the document: the export still masks the phone, and names the text
// it cannot find before anything is written.
import { describe, expect, it } from "vitest";
import { calls, pageErrors, servePage } from "./harness";
import { openView, viewEvents } from "./viewpage";
import { buildViews } from "./views/build";

const site = servePage(buildViews);

const text = "العقد\nالجوال: 0509876543";
const decided = [{ action: "accepted", at: "2026-01-01T00:00:00.000Z", detail: { edited_by: "user" } }];
const session = {
  document: { document_id: "doc-1", pages: [{ page_number: 1, text }] },
  filename: "contract.txt",
  path: "/home/u/contract.txt",
  sourceTrusted: true,
  sourceMissing: false,
  entities: [
    {
      id: "p",
      label: "PHONE",
      text: "0509876543",
      start: 14,
      end: 24,
      confidence: 0.95,
      sources: ["regex"],
      status: "accepted",
      page: 1,
      history: decided,
    },
  ],
};

describe("merge, then export", () => {
  it("masks every member of a merge with a hand-added text and names the text the document lacks", async () => {
    const review = await openView(site.browser, site.url, { view: "review", locale: "en", session });
    await review.locator(".review-view").waitFor();
    await review.getByRole("button", { name: "Add entity" }).click();
    await review.getByLabel("Text", { exact: true }).fill("XYZ");
    await review.getByRole("button", { name: "Add", exact: true }).click();
    // The added entity is selected: a Ctrl-click on the phone checks both.
    await review.locator(".review-row", { hasText: "0509876543" }).click({ modifiers: ["Control"] });
    await review.getByRole("button", { name: "Merge (2)" }).click();
    await expect.poll(() => review.locator(".review-success").textContent()).toBe("Merged 2 entities.");
    const changes = await viewEvents(review, "entitiesChange");
    const entities = changes[changes.length - 1][0] as { text: string }[];
    expect(entities.map((e) => e.text)).toEqual(["0509876543 XYZ"]);
    await review.context().close();

    const page = await openView(
      site.browser,
      site.url,
      { view: "export", locale: "en", session: { ...session, entities } },
      {
        handlers: {
          masking_export: `(a) => {
            let out = a.pages.map((p) => p.text).join("\\n");
            for (const e of a.entities) out = out.split(e.text).join("[PHONE-1]");
            return { success: true, data: { content: out, mapping: [{ original: "0509876543", replacement: "[PHONE-1]", label: "PHONE" }] } };
          }`,
          "plugin:dialog|save": `(a) => "/home/u/" + a.options.defaultPath`,
          "plugin:fs|write_text_file": `() => null`,
          cleanup_temps: `() => ({ success: true, data: {} })`,
        },
        responses: { scan_residuals: { result: { categories: [] } } },
      },
    );
    await page.locator(".export-view").waitFor();
    await expect
      .poll(() => page.locator("[data-unfound]").textContent())
      .toBe("1 accepted text(s) occur nowhere in the document and cannot be masked: «XYZ»");
    await expect.poll(() => page.getByText("1 accepted entities will be masked in the export").count()).toBe(1);
    await page.getByLabel("Format").selectOption("txt");
    await page.getByRole("button", { name: "Export", exact: true }).click();
    await expect.poll(async () => (await calls(page, "plugin:fs|write_text_file")).length).toBe(1);
    const sent = (await calls(page, "masking_export"))[0].args.entities as { text: string; start: number | null }[];
    expect(sent.map((e) => [e.text, e.start])).toEqual([
      ["0509876543", 14],
      ["XYZ", null],
    ]);
    const written = (await calls(page, "plugin:fs|write_text_file"))[0].args.contents as string;
    expect(written).toBe("العقد\nالجوال: [PHONE-1]");
    expect(pageErrors(page)).toEqual([]);
    await page.context().close();
  });
});
