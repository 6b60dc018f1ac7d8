import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { calls, pageErrors, shot, type Scenario, servePage } from "./harness";
import { clipboard, openView, recordClipboard, viewEvents } from "./viewpage";
import { buildViews } from "./views/build";

const site = servePage(buildViews);

const row = (replacement: string, original: string) => ({ label: "شخص", original, replacement });
type JobFixture = { path: string; filename: string; demaskMapping?: unknown[]; [key: string]: unknown };
const job = (name: string, extra: Record<string, unknown>): JobFixture => ({
  path: `/home/u/${name}`,
  filename: name,
  status: "completed",
  progress: 100,
  ...extra,
});
const jobs = [
  job("plain.txt", {}),
  job("deed.docx", {
    demaskMapping: [row("[PERSON-1]", "Ali Hassan"), row("[PERSON-2]", "Sara")],
    demaskStrategy: "placeholder",
    lastExportMode: "inplace",
    maskedExportPath: "/home/u/out/deed.masked.DOCX",
  }),
  job("clash.docx", { demaskMapping: [row("[PERSON-1]", "Ali"), row("[PERSON-1]", "Omar")], lastExportMode: "inplace" }),
  job("rebuilt.docx", { demaskMapping: [row("[PERSON-1]", "Ali")], lastExportMode: "rebuild" }),
  job("locked.docx", {
    demaskMapping: [
      {
        label: "شخص",
        original: "",
        replacement: "[PERSON-9]",
        original_enc: "Y2lwaGVy",
        nonce: "bm9uY2Vub25jZQ==",
        enc: "aes-gcm-v1",
      },
    ],
  }),
];

const handlers: Record<string, string> = {
  masking_demask: `(args, S) => S.state.demask ?? (args.format === "docx"
    ? { success: true, data: { content: btoa("RESTORED"), encoding: "base64", applied: 2, skipped: 0, warnings: ["1 token not found"] } }
    : { success: true, data: { demasked_text: args.text.replace("[PERSON-1]", "Ali Hassan").replace("[PERSON-2]", "Sara"), text: "" } })`,
  "plugin:dialog|save": `(args, S) => S.state.cancelSave ? null : "/home/u/safe/" + args.options.defaultPath`,
  "plugin:dialog|open": `() => "/home/u/picked.docx"`,
  "plugin:fs|write_file": `() => null`,
  "plugin:fs|write_text_file": `() => null`,
  protect_demask_mapping: `(args) => args.mapping`,
};

async function openDemask(scenario: Scenario = {}): Promise<Page> {
  const page = await openView(
    site.browser,
    site.url,
    { view: "demask", jobs },
    { handlers: { ...handlers, ...(scenario.handlers ?? {}) } },
  );
  await page.locator(".demask-view").waitFor();
  // The web view's own confirmation box is never used: one would be dismissed.
  page.on("dialog", (d) => void d.dismiss());
  return page;
}
const setState = (page: Page, state: Record<string, unknown>) =>
  page.evaluate((s) => Object.assign((window as unknown as { __standin: { state: object } }).__standin.state, s), state);
const success = (page: Page) => page.locator(".demask-success").textContent();
const error = (page: Page) => page.locator(".demask-error").textContent();
const source = (page: Page) => page.getByLabel("Mapping source");
const idOf = (name: string) => `job-${jobs.findIndex((j) => j.filename === name) + 1}`;
// The page's own confirmation dialog, answered with its confirm button.
const agree = (page: Page, title: string) =>
  page.getByRole("dialog", { name: title }).getByRole("button", { name: "Confirm" }).click();

describe("demask view", () => {
  it("restores a masked Word document from the job's map and saves it after asking", async () => {
    const page = await openDemask();
    await expect.poll(() => source(page).inputValue()).toBe(idOf("deed.docx"));
    await expect.poll(() => page.locator(".demask-file").textContent()).toBe("Masked file: deed.masked.DOCX");
    await expect.poll(() => page.locator(".demask-strategy").textContent()).toBe("Strategy: placeholder");
    await page.getByRole("button", { name: "Restore & save .docx" }).click();
    await agree(page, "Restore & save .docx");
    await expect.poll(() => success(page)).toBe("Restored Word document saved.");
    const [request] = await calls(page, "masking_demask");
    expect(request.args).toEqual({ mapping: jobs[1].demaskMapping, format: "docx", sourcePath: "/home/u/out/deed.masked.DOCX" });
    expect((await calls(page, "plugin:fs|write_file"))[0].args).toEqual({
      path: "/home/u/safe/restored.docx",
      contents: btoa("RESTORED"),
    });
    await expect.poll(() => page.locator(".demask-result .demask-warn").textContent()).toBe("1 token not found");
    // The rows went back to the job before the restore.
    expect((await viewEvents(page, "jobsChange")).length).toBe(1);
    await shot(page, "demask-document");

    await setState(page, { cancelSave: true });
    await page.getByRole("button", { name: "Restore & save .docx" }).click();
    await agree(page, "Restore & save .docx");
    await expect.poll(() => success(page)).toBe("Applied 2 · skipped 0");
    await expect.poll(() => calls(page, "plugin:fs|write_file")).toHaveLength(1);
    expect(pageErrors(page)).toEqual([]);
    await page.context().close();
  });

  it("shows the worker's refusal of a document restore", async () => {
    const page = await openDemask();
    await setState(page, { demask: { success: false, data: null, error: { code: "X", message: "no masked text provided" } } });
    await page.getByRole("button", { name: "Restore & save .docx" }).click();
    await agree(page, "Restore & save .docx");
    await expect.poll(() => error(page)).toBe("No masked text was provided: this engine restores text only. Use Recovered text.");
    await expect.poll(() => calls(page, "plugin:dialog|save")).toEqual([]);
    await page.context().close();
  });

  it("recovers pasted text, refuses a blank paste, and asks before copying or saving the result", async () => {
    const page = await openDemask();
    await recordClipboard(page);
    await page.getByRole("tab", { name: "Recovered text" }).click();
    await page.getByRole("button", { name: "Restore originals from map" }).click();
    await agree(page, "Restore originals from map");
    await expect.poll(() => error(page)).toBe("Paste masked text first.");
    await expect.poll(() => calls(page, "masking_demask")).toEqual([]);
    await page.getByLabel("Paste another masked text:").fill("[PERSON-1] met [PERSON-2] ");
    await page.getByRole("button", { name: "Restore originals from map" }).click();
    await agree(page, "Restore originals from map");
    await expect.poll(() => success(page)).toBe("Applied 2 · skipped 0");
    expect((await calls(page, "masking_demask"))[0].args).toEqual({
      text: "[PERSON-1] met [PERSON-2] ",
      mapping: jobs[1].demaskMapping,
      format: "text",
    });
    await expect.poll(() => page.getByRole("textbox", { name: "Restored text" }).inputValue()).toBe("Ali Hassan met Sara ");
    await page.getByRole("button", { name: "Copy", exact: true }).click();
    const confirm = page.getByRole("dialog", { name: "Copy" });
    await expect.poll(() => confirm.locator(".ui-btn--danger").textContent()).toBe("Confirm");
    await confirm.getByRole("button", { name: "Cancel" }).click();
    await expect.poll(() => clipboard(page)).toEqual([]);
    await page.getByRole("button", { name: "Copy", exact: true }).click();
    await page.getByRole("dialog", { name: "Copy" }).getByRole("button", { name: "Confirm" }).click();
    await expect.poll(() => clipboard(page)).toEqual(["Ali Hassan met Sara "]);
    await page.getByRole("button", { name: "Download" }).click();
    await page.getByRole("dialog", { name: "Download" }).getByRole("button", { name: "Confirm" }).click();
    await expect.poll(() => success(page)).toBe("File saved.");
    expect((await calls(page, "plugin:fs|write_text_file"))[0].args).toEqual({
      path: "/home/u/safe/demasked.txt",
      contents: "Ali Hassan met Sara ",
    });
    await page.context().close();
  });

  it("disables document restore on conflicts and rebuilt exports; unsaved rows go when the job changes", async () => {
    const page = await openDemask();
    await source(page).selectOption(idOf("clash.docx"));
    await expect.poll(() => page.getByText("Map has ambiguous replacements", { exact: false }).count()).toBe(1);
    await expect.poll(() => page.getByRole("button", { name: "Restore & save .docx" }).isDisabled()).toBe(true);
    await page.getByRole("tab", { name: "Recovered text" }).click();
    await expect.poll(() => page.getByRole("button", { name: "Restore originals from map" }).isEnabled()).toBe(true);
    await page.getByRole("tab", { name: "Restore original document" }).click();

    await source(page).selectOption(idOf("rebuilt.docx"));
    await expect.poll(() => page.locator(".demask-doc .demask-warn").count()).toBe(1);
    await expect.poll(() => page.getByRole("button", { name: "Restore & save .docx" }).isDisabled()).toBe(true);
    const rows = page.locator(".demask-table tbody tr");
    await expect.poll(() => rows.count()).toBe(1);
    await page.getByRole("button", { name: "Add row" }).click();
    await expect.poll(() => rows.count()).toBe(2);
    await source(page).selectOption(idOf("plain.txt"));
    await expect.poll(() => page.getByText("Export with masking first to capture a map, or add rows manually.").count()).toBe(1);
    await source(page).selectOption(idOf("rebuilt.docx"));
    await expect.poll(() => rows.count()).toBe(1);
    await expect.poll(() => viewEvents(page, "jobsChange")).toEqual([]);
    await page.context().close();
  });

  it("saving the project keeps the protected fields of rows that could not be unlocked", async () => {
    const page = await openDemask();
    await source(page).selectOption(idOf("locked.docx"));
    // The save-project button, under the numbered steps.
    await page.locator(".demask-steps + .ui-btn").click();
    await agree(page, "Save project");
    await expect.poll(() => success(page)).toBe("Project saved with mapping.");
    const [[list]] = (await viewEvents(page, "jobsChange")) as Array<[Array<{ path: string; demaskMapping?: unknown[] }>]>;
    expect(list.find((j) => j.path === "/home/u/locked.docx")!.demaskMapping).toEqual(jobs[4].demaskMapping);
    await expect.poll(() => calls(page, "plugin:fs|write_text_file")).toHaveLength(1);
    await page.context().close();
  });

  it("shows the map's original values masked until the user confirms", async () => {
    const page = await openDemask();
    const originals = page.locator(".demask-table input.demask-original");
    await expect.poll(() => originals.count()).toBe(2);
    await expect
      .poll(() => originals.evaluateAll((list) => list.map((e) => (e as HTMLInputElement).type)))
      .toEqual(["password", "password"]);
    await page.getByRole("button", { name: "Show original values" }).click();
    await page.getByRole("dialog", { name: "Show original values" }).getByRole("button", { name: "Cancel" }).click();
    await expect.poll(() => originals.first().getAttribute("type")).toBe("password");
    await page.getByRole("button", { name: "Show original values" }).click();
    await agree(page, "Show original values");
    await expect
      .poll(() => originals.evaluateAll((list) => list.map((e) => (e as HTMLInputElement).type)))
      .toEqual(["text", "text"]);
    await expect.poll(() => page.getByRole("button", { name: "Show original values" }).count()).toBe(0);
    await page.context().close();
  });

  it("opens in text mode when the masking worker demasks text only", async () => {
    const page = await openDemask({
      handlers: { masking_info: `() => ({ success: true, data: { supported_formats: ["txt", "json"] } })` },
    });
    await expect.poll(() => page.getByRole("tab", { name: "Recovered text" }).getAttribute("aria-selected")).toBe("true");
    await page.getByRole("tab", { name: "Restore original document" }).click();
    await expect.poll(() => page.getByRole("button", { name: "Restore & save .docx" }).isDisabled()).toBe(true);
    await page.context().close();
  });

  it("keeps the mode's action in view in the smallest window", async () => {
    const page = await openDemask();
    await page.setViewportSize({ width: 720, height: 520 });
    const inView = (name: string) =>
      page.getByRole("button", { name }).evaluate((b) => {
        const r = b.getBoundingClientRect();
        return r.top >= 0 && r.bottom <= window.innerHeight;
      });
    await expect.poll(() => inView("Restore & save .docx")).toBe(true);
    await page.getByRole("tab", { name: "Recovered text" }).click();
    await expect.poll(() => inView("Restore originals from map")).toBe(true);
    await page.context().close();
  });
});
