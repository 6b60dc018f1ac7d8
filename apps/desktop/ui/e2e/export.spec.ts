import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { calls, pageErrors, shot, type Scenario, servePage } from "./harness";
import { clipboard, openView, recordClipboard, viewEvents } from "./viewpage";
import { buildViews } from "./views/build";

const site = servePage(buildViews);

const decided = [{ action: "accepted", at: "2026-01-01T00:00:00.000Z", detail: { edited_by: "user" } }];
const entity = (id: string, text: string, start: number, status: string) => ({
  id,
  label: "شخص",
  text,
  start,
  end: start + text.length,
  confidence: 0.9,
  sources: ["gliner"],
  status,
  page: 1,
  history: status === "pending" ? [] : decided,
});
const session = (extra: Record<string, unknown> = {}) => ({
  document: { document_id: "doc-1", pages: [{ page_number: 1, text: "Ali Hassan met Sara." }] },
  filename: "deed.pdf",
  path: "/home/u/deed.pdf",
  sourceTrusted: true,
  sourceMissing: false,
  entities: [entity("a", "Ali Hassan", 0, "accepted"), entity("b", "Sara", 15, "accepted")],
  ...extra,
});

// The stand-in masking: text for TXT, JSON text for JSON, file bytes in Base64 otherwise.
const exportHandlers: Record<string, string> = {
  masking_export: `(args) => {
    const f = args.format;
    const binary = f === "pdf" || f === "docx";
    return { success: true, data: {
      content: f === "txt" ? "[PERSON-1] met [PERSON-2]." : f === "json" ? '{"masked":true}' : btoa("BYTES-" + f),
      encoding: binary ? "base64" : undefined,
      // Text formats come back as "rebuild", as the engine answers them.
      mode: f === "pdf" ? "inplace" : "rebuild",
      mapping: [{ original: "Ali Hassan", replacement: "[PERSON-1]", label: "شخص" }, { original: "Sara", replacement: "[PERSON-2]", label: "شخص" }],
      report: { strategy: "placeholder" } } };
  }`,
  "plugin:dialog|save": `(args, S) => S.state.cancelSave ? null : "/home/u/out/" + args.options.defaultPath`,
  "plugin:fs|write_file": `() => null`,
  "plugin:fs|write_text_file": `() => null`,
  cleanup_temps: `() => ({ success: true, data: {} })`,
};

async function openExport(extra: Record<string, unknown> = {}, scenario: Scenario = {}, locale = "en"): Promise<Page> {
  const page = await openView(
    site.browser,
    site.url,
    { view: "export", locale, session: session(extra) },
    {
      ...scenario,
      handlers: { ...exportHandlers, ...(scenario.handlers ?? {}) },
      responses: { scan_residuals: { result: { categories: [] } }, ...(scenario.responses ?? {}) },
    },
  );
  await page.locator(".export-view").waitFor();
  return page;
}

const clearCalls = (page: Page) =>
  page.evaluate(() => void ((window as unknown as { __standin: { calls: unknown[] } }).__standin.calls.length = 0));
const toasts = (page: Page) => page.locator(".ui-toast").allTextContents();

describe("masked export", () => {
  it("exports each of the four formats after the residual scan of a TXT masking", async () => {
    const page = await openExport();
    const cases = [
      ["txt", "write_text_file", "[PERSON-1] met [PERSON-2].", "Exported TXT.", "rebuild"],
      ["json", "write_text_file", '{"masked":true}', "Exported JSON.", "rebuild"],
      // File bytes are handed on as the Base64 text the answer carries.
      ["pdf", "write_file", btoa("BYTES-pdf"), "Exported PDF (in-place).", "inplace"],
      ["docx", "write_file", btoa("BYTES-docx"), "Exported DOCX (rebuilt from text).", "rebuild"],
    ] as const;
    for (const [format, writer, contents, toast, mode] of cases) {
      await clearCalls(page);
      await page.getByLabel("Format").selectOption(format);
      await page.getByRole("button", { name: "Export", exact: true }).click();
      await expect.poll(async () => (await calls(page, "cleanup_temps")).length).toBe(1);
      const masking = await calls(page, "masking_export");
      expect(masking.map((c) => c.args.format)).toEqual(format === "txt" ? ["txt"] : [format, "txt"]);
      expect(masking[0].args).toMatchObject({
        documentId: "doc-1",
        filename: "deed.pdf",
        sourcePath: "/home/u/deed.pdf",
        pages: [{ page_number: 1, text: "Ali Hassan met Sara." }],
      });
      expect((masking[0].args.entities as { id: string }[]).map((e) => e.id)).toEqual(["a", "b"]);
      expect((await calls(page, "scan_residuals"))[0].args).toEqual({
        text: "[PERSON-1] met [PERSON-2].",
        ignoreReplacements: ["[PERSON-1]", "[PERSON-2]"],
      });
      const save = (await calls(page, "plugin:dialog|save"))[0].args.options as { defaultPath: string; filters: unknown[] };
      expect(save.defaultPath).toBe(`deed.masked.${format}`);
      expect(save.filters).toHaveLength(1);
      const write = (await calls(page, `plugin:fs|${writer}`))[0].args;
      expect(write).toEqual({ path: `/home/u/out/deed.masked.${format}`, contents });
      expect((await calls(page, "cleanup_temps"))[0].args).toEqual({ documentId: "doc-1" });
      const saved = await viewEvents(page, "exportSaved");
      expect(saved[saved.length - 1]).toEqual([{ path: `/home/u/out/deed.masked.${format}`, format, ...(mode ? { mode } : {}) }]);
      await expect.poll(() => toasts(page)).toContain(toast);
      if (format === "txt") {
        const dialog = page.getByRole("dialog", { name: "Masked — deed.pdf" });
        await expect.poll(() => dialog.locator("pre").textContent()).toBe("[PERSON-1] met [PERSON-2].");
        await shot(page, "export-txt-preview");
        await dialog.getByRole("button", { name: "Close" }).click();
      } else {
        await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
      }
    }
    await expect
      .poll(() => toasts(page))
      .toContain(
        "Rebuilt Word export cannot be structurally demasked later. Prefer inplace export from an authorized original .docx when you need round-trip restore.",
      );
    const mappings = await viewEvents(page, "demaskMapping");
    expect(mappings).toHaveLength(4);
    expect(mappings[0][1]).toBe("placeholder");
    expect(pageErrors(page)).toEqual([]);
    await page.context().close();
  });

  it.each([
    [
      "en",
      ["NATIONAL_ID", "IBAN", "NATIONAL_ID"],
      "Export blocked: high-risk data remains unmasked (NATIONAL ID, IBAN). Mask them in Review, then try again.",
    ],
    [
      "ar",
      ["NATIONAL_ID"],
      "تم إيقاف التصدير: ما زالت بيانات عالية الخطورة غير مخفية (هوية وطنية). أخفِها في المراجعة ثم أعد المحاولة.",
    ],
    ["en", ["EMAIL"], "Export blocked: high-risk data remains unmasked (EMAIL). Mask them in Review, then try again."],
  ])("a residual hit blocks the DOCX export (%s, %j)", async (locale, categories, message) => {
    const page = await openExport({}, { responses: { scan_residuals: { result: { categories } } } }, locale);
    await page.locator(".export-actions select").selectOption("docx");
    await page.locator(".export-actions .ui-btn--primary").click();
    await expect.poll(() => page.locator(".export-error").last().textContent()).toBe(message);
    await expect.poll(() => toasts(page)).toContain(message);
    await expect.poll(() => calls(page, "plugin:dialog|save")).toEqual([]);
    await expect.poll(() => calls(page, "plugin:fs|write_file")).toEqual([]);
    await expect.poll(() => viewEvents(page, "demaskMapping")).toEqual([]);
    await page.context().close();
  });

  it("asks before exporting with pending entities; a cancelled save writes nothing but keeps the map", async () => {
    const withPending = {
      entities: [entity("a", "Ali Hassan", 0, "accepted"), entity("b", "Sara", 15, "pending")],
      sourceMissing: true,
    };
    const page = await openExport(withPending);
    await expect.poll(() => page.locator(".export-warning").count()).toBe(1);
    await page.getByLabel("Format").selectOption("pdf");
    await expect
      .poll(() => page.locator(".export-mode").textContent())
      .toBe("PDF/DOCX will rebuild from extracted text (original source file not available).");
    await page.getByRole("button", { name: "Export", exact: true }).click();
    const confirm = page.getByRole("dialog", { name: "Confirm export" });
    await expect.poll(() => confirm.textContent()).toContain("1 detection(s) are still pending.");
    await confirm.getByRole("button", { name: "Cancel" }).click();
    await expect.poll(() => calls(page, "masking_export")).toEqual([]);

    await page.evaluate(
      () => void ((window as unknown as { __standin: { state: Record<string, unknown> } }).__standin.state.cancelSave = true),
    );
    await page.getByRole("button", { name: "Export", exact: true }).click();
    await page.getByRole("dialog", { name: "Confirm export" }).getByRole("button", { name: "Confirm" }).click();
    await expect.poll(async () => (await viewEvents(page, "demaskMapping")).length).toBe(1);
    // The source is missing: no source path goes to the masking.
    expect((await calls(page, "masking_export"))[0].args.sourcePath).toBeUndefined();
    await expect.poll(() => calls(page, "plugin:fs|write_file")).toEqual([]);
    await expect.poll(() => calls(page, "cleanup_temps")).toEqual([]);
    await expect.poll(() => viewEvents(page, "exportSaved")).toEqual([]);
    await expect.poll(() => toasts(page)).toEqual([]);
    await page.context().close();
  });

  it("a failed masking shows its message and hands nothing on", async () => {
    const page = await openExport(
      {},
      { handlers: { masking_export: `() => ({ success: false, data: null, error: { code: "X", message: "engine down" } })` } },
    );
    await page.getByRole("button", { name: "Export", exact: true }).click();
    await expect.poll(() => page.locator(".export-error").last().textContent()).toBe("engine down");
    await expect.poll(() => viewEvents(page)).toEqual([]);
    await expect.poll(() => page.getByRole("button", { name: "Export", exact: true }).isEnabled()).toBe(true);
    await page.context().close();
  });

  // The masking names what it could place nowhere, and a rebuilt Word file says why, in the contract's keys.
  const skippedHandlers = (locale: string) => ({
    masking_export: `(args, S) => {
      const docx = args.format === "docx";
      return { success: true, data: {
        content: docx ? btoa("DOCX") : "[PERSON-1] met Sara.",
        encoding: docx ? "base64" : undefined,
        mode: "rebuild",
        rebuild: docx ? (S.state.cause ?? { cause: "visible_text_unmapped", part: "word/header1.xml" }) : undefined,
        mapping: [{ original: "Ali Hassan", replacement: "[PERSON-1]", label: "شخص" }],
        entities_applied: 1,
        entities_skipped: [
          { id: "b", label: "شخص", text: "Sara", reason: "not_found" },
          { id: null, label: "PHONE", text: "0501234567", reason: ${JSON.stringify(locale === "en" ? "a_new_word" : "overlapped")} },
        ],
        report: { strategy: "placeholder" } } };
    }`,
  });

  it("names the entities masking could not place and asks before writing; a declined file keeps the map", async () => {
    const page = await openExport({}, { handlers: skippedHandlers("en") });
    await page.getByRole("button", { name: "Export", exact: true }).click();
    const ask = page.getByRole("dialog", { name: "Some entities will not be masked" });
    await expect
      .poll(() => ask.textContent())
      .toContain(
        "2 accepted entities could not be placed in the document and will stay as they are in the file: " +
          "«\u2068Sara\u2069» (PERSON): its text is on no page; «\u20680501234567\u2069» (PHONE): it could not be placed.",
      );
    // Named in the view as well, before anything is written.
    expect(await page.locator(".export-skipped li").allTextContents()).toEqual([
      "«\u2068Sara\u2069» (PERSON): its text is on no page",
      "«\u20680501234567\u2069» (PHONE): it could not be placed",
    ]);
    await ask.getByRole("button", { name: "Cancel" }).click();
    await expect.poll(async () => (await viewEvents(page, "demaskMapping")).length).toBe(1);
    expect(await calls(page, "plugin:fs|write_file")).toEqual([]);
    expect(await calls(page, "cleanup_temps")).toEqual([]);
    expect(await viewEvents(page, "exportSaved")).toEqual([]);

    await page.getByRole("button", { name: "Export", exact: true }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Write anyway" }).click();
    await expect.poll(async () => (await calls(page, "plugin:fs|write_file")).length).toBe(1);
    const why =
      "Rebuilt from the text because some text the document shows could not be found in the Word file itself, " +
      "so it could not be masked where it stands. Part of the file concerned: word/header1.xml.";
    await expect.poll(() => page.locator(".export-rebuild-cause").textContent()).toBe(why);
    await expect.poll(() => toasts(page)).toContain(`Exported DOCX (rebuilt from text). ${why}`);

    // A cause word the page does not know reads as the generic sentence.
    await page.evaluate(
      () =>
        void ((window as unknown as { __standin: { state: Record<string, unknown> } }).__standin.state.cause = {
          cause: "a_new_cause",
          part: null,
        }),
    );
    await page.getByRole("button", { name: "Export", exact: true }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Write anyway" }).click();
    await expect
      .poll(() => page.locator(".export-rebuild-cause").textContent())
      .toBe("Rebuilt from the text because the Word file could not be masked in place.");
    expect(pageErrors(page)).toEqual([]);
    await page.context().close();
  });

  it("says the same in Arabic, the file's part left to right", async () => {
    const page = await openExport({}, { handlers: skippedHandlers("ar") }, "ar");
    await page.getByRole("button", { name: "تصدير", exact: true }).click();
    await page.getByRole("dialog").getByRole("button", { name: "اكتب الملف" }).click();
    await expect.poll(async () => (await calls(page, "plugin:fs|write_file")).length).toBe(1);
    expect(await page.locator(".export-skipped li").allTextContents()).toEqual([
      "«\u2068Sara\u2069» (شخص): نصه غير موجود في أي صفحة",
      "«\u20680501234567\u2069» (رقم هاتف): يتداخل مع كيان آخر يُخفى في مكانه",
    ]);
    await expect
      .poll(() => page.locator(".export-rebuild-cause").textContent())
      .toBe(
        "أُعيد البناء من النص لأن نصًا يظهر في المستند تعذّر العثور عليه في ملف Word نفسه، فلم يمكن إخفاؤه في موضعه. " +
          "جزء الملف المعني: \u2066word/header1.xml\u2069.",
      );
    await shot(page, "export-skipped-ar");
    await page.context().close();
  });
});

describe("masked preview and hand-off", () => {
  async function openPreview(text: string, scenario: Scenario = {}): Promise<Page> {
    const page = await openView(
      site.browser,
      site.url,
      { view: "preview", text },
      {
        handlers: { "plugin:opener|open_url": `() => null` },
        ...scenario,
      },
    );
    await page.getByRole("dialog").waitFor();
    await recordClipboard(page);
    return page;
  }
  const handOff = async (page: Page, service: string, answer: "Confirm" | "Cancel") => {
    await page.getByText("Send to chat AI").click();
    await page.getByRole("button", { name: service, exact: true }).click();
    await page.getByRole("dialog", { name: "Chat with masked text" }).getByRole("button", { name: answer }).click();
  };
  const opened = async (page: Page) => (await calls(page, "plugin:opener|open_url")).map((c) => c.args.url as string);

  it("puts a short prompt into ChatGPT's and Claude's address after confirmation", async () => {
    const page = await openPreview("Hello [PERSON-1]");
    await handOff(page, "ChatGPT", "Confirm");
    await expect.poll(() => opened(page)).toHaveLength(1);
    const prompt = (await clipboard(page))[0];
    expect(
      prompt.startsWith(
        "— Locally PII-masked document —\n— مستند مُخفى محليًا (أُزيلت البيانات الشخصية) —\n\nHello [PERSON-1]\n\n---\n\nWrite your question",
      ),
    ).toBe(true);
    expect(prompt.endsWith("(تحت النص):\n\n")).toBe(true);
    const chat = new URL((await opened(page))[0]);
    expect(chat.origin + chat.pathname).toBe("https://chatgpt.com/");
    expect([...chat.searchParams.keys()]).toEqual(["prompt", "autosubmit"]);
    expect(chat.searchParams.get("prompt")).toBe(prompt.trimEnd());
    expect(chat.searchParams.get("autosubmit")).toBe("false");
    await expect
      .poll(() => page.locator(".preview-status").textContent())
      .toBe("Text is in the ChatGPT box — add your question under it, then send.");
    await page.getByRole("button", { name: "Claude", exact: true }).click();
    await page.getByRole("dialog", { name: "Chat with masked text" }).getByRole("button", { name: "Confirm" }).click();
    await expect.poll(() => opened(page)).toHaveLength(2);
    const claude = new URL((await opened(page))[1]);
    expect([...claude.searchParams.keys()]).toEqual(["q"]);
    await page.context().close();
  });

  it("a long text opens the bare address, asks to paste and leaves the full prompt on the clipboard", async () => {
    const page = await openPreview("نص ".repeat(1000));
    await handOff(page, "Gemini", "Confirm");
    await expect.poll(() => opened(page)).toEqual(["https://gemini.google.com/app"]);
    expect((await clipboard(page))[0]).toContain("نص نص");
    await expect.poll(() => page.locator(".preview-status").textContent()).toContain("Document too long for a Gemini link");
    await page.context().close();
  });

  it("declining leaves the clipboard untouched; clipboard and browser failures are reported", async () => {
    const page = await openPreview("Hello", { handlers: { "plugin:opener|open_url": `() => { throw "no browser"; }` } });
    await handOff(page, "ChatGPT", "Cancel");
    await expect.poll(() => clipboard(page)).toEqual([]);
    await expect.poll(() => opened(page)).toEqual([]);
    // A clipboard that refuses every way of copying: no browser is opened.
    await recordClipboard(page, true);
    await page.evaluate(() => void (document.execCommand = () => false));
    await page.getByRole("button", { name: "ChatGPT", exact: true }).click();
    await page.getByRole("dialog", { name: "Chat with masked text" }).getByRole("button", { name: "Confirm" }).click();
    await expect.poll(() => page.locator(".preview-status").textContent()).toBe("Could not copy to clipboard.");
    await expect.poll(() => opened(page)).toEqual([]);
    await expect.poll(() => page.getByRole("button", { name: "ChatGPT", exact: true }).isEnabled()).toBe(true);
    await recordClipboard(page);
    await page.getByRole("button", { name: "ChatGPT", exact: true }).click();
    await page.getByRole("dialog", { name: "Chat with masked text" }).getByRole("button", { name: "Confirm" }).click();
    await expect
      .poll(() => page.locator(".preview-status").textContent())
      .toBe("Copied, but the browser could not be opened. Open the site and paste manually.");
    await page.context().close();
  });

  it.each([
    ["1", "Hello", false],
    ["0", "Hello", true],
    [undefined, "   ", true],
  ])("with the switch %s and text %j", async (stored, text, enabled) => {
    const page = await openPreview(
      text,
      stored === undefined ? {} : { storage: { "orvek.disable_external_ai_handoff": stored } },
    );
    await expect.poll(() => page.locator(".preview-handoff").count()).toBe(enabled ? 1 : 0);
    await expect.poll(() => page.getByText("Disabled — external AI assistants cannot be opened.").count()).toBe(enabled ? 0 : 1);
    const blank = !text.trim();
    await expect.poll(() => page.getByRole("button", { name: "Copy" }).isDisabled()).toBe(blank);
    if (enabled) {
      await page.getByText("Send to chat AI").click();
      await expect.poll(() => page.getByRole("button", { name: "Claude", exact: true }).isDisabled()).toBe(blank);
    }
    if (blank) await expect.poll(() => page.getByText("Empty page").count()).toBe(1);
    await page.keyboard.press("Escape");
    await page.locator(".closed").waitFor();
    await page.context().close();
  });
});
