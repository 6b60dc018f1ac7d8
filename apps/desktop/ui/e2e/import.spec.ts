import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { calls, emit, openPage, shot, servePage } from "./harness";

const site = servePage();

// A small desktop side: documents are made from their file name, phone numbers
// are found by the rules, names by the span model.
const PIPELINE: Record<string, string> = {
  validate_document_path: `(a) => {
    if (a.path.endsWith(".exe")) throw { error: "UNSUPPORTED_FORMAT", message: "bad format" };
    if (a.path.includes("huge")) throw { error: "FILE_TOO_LARGE", message: "too big" };
    if (a.path.includes("broken")) throw { error: "INVALID_DOCUMENT", message: "" };
    if (a.path.includes("denied")) throw "forbidden: outside the file scope";
    return null;
  }`,
  select_multiple_documents: `(a, S) => S.state.pick ?? []`,
  select_document: `(a, S) => S.state.locate ?? null`,
  extract_document: `async (a, S) => {
    const name = a.path.split("/").pop();
    S.state.extracting = a.path;
    S.emit("document_loading", { filename: name, stage: "loading", progress: 5 });
    if (S.state.holdExtraction) {
      await new Promise((resolve, reject) => { S.state.release = resolve; S.state.cancel = reject; });
    } else await S.sleep(120);
    S.emit("document_extracting", { filename: name, stage: "ocr_processing", progress: 60, current_page: 1, total_pages: 2 });
    await S.sleep(120);
    S.emit("document_completed", { filename: name, stage: "completed", progress: 100, current_page: 2, total_pages: 2 });
    const text = S.state.texts?.[a.path] ?? "Call Ali Hassan at 0501234567.";
    return { document_id: "doc-" + name, metadata: { filename: name, pages: 1, size_bytes: 2048 }, pages: [{ page_number: 1, text, confidence: 0.93 }] };
  }`,
  cancel_document_extraction: `(a, S) => { S.state.cancel?.({ error: "CANCELLED", message: "cancelled" }); return null; }`,
  cleanup_temps: `() => ({ success: true, data: {} })`,
  chunk_document: `async (a, S) => { await S.sleep(80); return { success: true, data: { chunks: a.pages.map((p, i) => ({ id: "c" + i, text: p.text, page_start: p.page_number, page_end: p.page_number })), strategy_used: "sentences", warnings: [] } }; }`,
  detect_regex: `async (a, S) => {
    await S.sleep(80);
    const entities = [];
    for (const c of a.chunks) for (const m of c.text.matchAll(/05\\d{8}/g)) entities.push({ id: "r" + entities.length, label: "PHONE", text: m[0], start: m.index, end: m.index + 10, page: c.page_start, rule: "sa_mobile", source: "regex" });
    return { entities, stats: { entity_count: entities.length, by_label: entities.length ? { PHONE: entities.length } : {} } };
  }`,
  get_gliner_config: `() => ({ enabled: true })`,
  gliner_detect: `async (a, S) => {
    await S.sleep(80);
    if (S.state.glinerDown) return { success: false, data: null, error: { code: "MODEL_NOT_FOUND", message: "span model files missing" } };
    const entities = [];
    for (const c of a.chunks) for (const m of c.text.matchAll(/Ali Hassan/g)) entities.push({ id: "g" + entities.length, label: "شخص", text: m[0], start: m.index, end: m.index + 10, page: c.page_start, source: "gliner" });
    return { success: true, data: { entities, stats: { entity_count: entities.length, by_label: entities.length ? { "شخص": entities.length } : {} } } };
  }`,
  get_slm_config: `() => ({ enabled: false })`,
  // Fusion marks what it keeps "accepted": no review decision yet.
  fusion_merge: `(a) => ({ success: true, data: { entities: [...a.regexEntities, ...a.glinerEntities].map((e) => ({ ...e, status: "accepted" })) } })`,
  masking_export: `(a) => {
    let text = a.pages.map((p) => p.text).join("\\n");
    const mapping = [];
    for (const e of a.entities) { const r = "[" + (e.label === "PHONE" ? "PHONE" : "PERSON") + "_" + (mapping.length + 1) + "]"; text = text.split(e.text).join(r); mapping.push({ label: e.label, original: e.text, replacement: r }); }
    return { success: true, data: { content: text, mapping, report: { strategy: "placeholder" } } };
  }`,
  protect_demask_mapping: `(a) => a.mapping.map((e) => ({ ...e, original: "", original_enc: btoa(unescape(encodeURIComponent(e.original))), nonce: "bm9uY2U=", enc: "aes-gcm-v1" }))`,
  unprotect_demask_mapping: `(a) => a.mapping.map((e) => ({ label: e.label, replacement: e.replacement, original: decodeURIComponent(escape(atob(e.original_enc))) }))`,
  "plugin:path|resolve_directory": `() => "/run/user/0/orvek-tmp"`,
  "plugin:path|join": `(a) => a.paths.join("/")`,
  "plugin:fs|write_text_file": `(a, S) => { S.state.files = S.state.files || {}; S.state.files[a.path] = a.contents; return null; }`,
  "plugin:fs|read_text_file": `(a, S) => { const t = S.state.files?.[a.path]; if (t === undefined) throw "No such file"; return t; }`,
  "plugin:fs|exists": `(a, S) => !(S.state.gone || []).includes(a.path)`,
  "plugin:dialog|save": `(a, S) => S.state.savePath ?? null`,
  "plugin:dialog|open": `(a, S) => S.state.openPath ?? null`,
};

const state = (page: Page, values: Record<string, unknown>) =>
  page.evaluate((v) => Object.assign((window as unknown as { __standin: { state: object } }).__standin.state, v), values);
const toasts = (page: Page) => page.locator(".ui-toast").allTextContents();
const stageStates = (page: Page) =>
  page
    .locator(".import-progress__detail .pipeline-card__stage")
    .evaluateAll((els) => els.map((e) => e.getAttribute("data-state")).join(" "));

async function openImport(page: Page) {
  await page.locator(".home__import").click();
  await page.locator(".import-view--add").waitFor();
}

describe("import view", () => {
  it("stages picked and dropped files and tells why files were refused", async () => {
    const page = await openPage(site.browser, site.url, { storage: { "orvek.locale": "en" }, handlers: PIPELINE });
    await page.locator(".home").waitFor();
    await openImport(page);
    await state(page, { pick: ["/d/a.txt", "/d/b.exe", "/d/huge.pdf", "/d/broken.docx", "/d/denied.txt", "/d/a.txt"] });
    await page.getByRole("button", { name: "Browse File" }).click();
    await expect.poll(() => page.locator(".import-staged li").count()).toBe(1);
    // Four refusals: the first three as toasts, then one summary; three toasts show at a time.
    await expect
      .poll(() => toasts(page))
      .toEqual([
        "“huge.pdf” exceeds the 100 MB size limit. Choose a smaller file.",
        "Could not add “broken.docx”: This document could not be read (corrupt or invalid).",
        "1 more file(s) were rejected.",
      ]);
    expect((await calls(page, "validate_document_path")).map((c) => c.args.path)).toEqual([
      "/d/a.txt",
      "/d/b.exe",
      "/d/huge.pdf",
      "/d/broken.docx",
      "/d/denied.txt",
    ]);
    await emit(page, "orvek://drag-enter", { paths: ["/d/c.txt"], position: { x: 1, y: 1 } });
    await page.locator(".import-drop--over").waitFor();
    await shot(page, "import-drag-over-en");
    await emit(page, "orvek://drag-drop", { paths: ["/d/c.txt", "/d/a.txt"], position: { x: 1, y: 1 } });
    await expect.poll(() => page.locator(".import-staged__name").allTextContents()).toEqual(["a.txt", "c.txt"]);
    await expect.poll(() => page.locator(".import-drop--over").count()).toBe(0);
    // The queue holds 20: offering 25 with 2 staged keeps 18 and names 7 as not added.
    await state(page, { pick: Array.from({ length: 25 }, (_, i) => `/d/many-${i}.txt`) });
    await page.getByRole("button", { name: "Browse File" }).click();
    await expect.poll(() => page.locator(".import-staged li").count()).toBe(20);
    await expect.poll(() => toasts(page)).toContain("Queue is limited to 20 files. 7 file(s) were not added.");
    await page.context().close();
  });

  it("runs a batch through every stage, shows progress and warnings, previews and reviews", async () => {
    const page = await openPage(site.browser, site.url, { storage: { "orvek.locale": "en" }, handlers: PIPELINE });
    await page.locator(".home").waitFor();
    await openImport(page);
    await state(page, {
      pick: ["/d/one.txt", "/d/two.txt"],
      holdExtraction: true,
      texts: { "/d/two.txt": "No personal data here." },
    });
    await page.getByRole("button", { name: "Browse File" }).click();
    await expect.poll(() => page.locator(".import-staged li").count()).toBe(2);
    await page.locator(".import-continue").click();
    await page.locator(".import-view--detect").waitFor();
    // First job held in extraction: the second waits.
    await expect.poll(() => page.locator(".job-queue__meta").allTextContents()).toEqual(["Extracting… · 11%", "Waiting · 0%"]);
    await expect.poll(() => stageStates(page)).toBe("active pending pending pending pending");
    await shot(page, "import-extracting-en");
    await state(page, { holdExtraction: false, glinerDown: true });
    await page.evaluate(() => (window as unknown as { __standin: { state: { release: () => void } } }).__standin.state.release());
    await expect
      .poll(() => page.locator(".import-progress__summary").textContent(), { timeout: 10000 })
      .toBe("2 documents · 2 ready · 0 running · 0 failed");
    // The span model was down for both: each completed with a warning.
    await page.locator(".job-queue__row").first().click();
    await expect.poll(() => page.locator(".job-queue__item--warn").count()).toBe(2);
    await expect.poll(() => page.locator(".import-job__warnings").textContent()).toContain("GLiNER could not complete.");
    await expect.poll(() => page.locator(".import-job__warnings").textContent()).toContain("(MODEL_NOT_FOUND)");
    await expect
      .poll(() => page.locator(".pipeline-card__summary").textContent())
      .toBe("1 entities found — detection incomplete; review carefully");
    await expect.poll(() => page.locator(".review-chip").first().textContent()).toBe("1 pending · 0 accepted");
    await page.locator(".job-details summary").click();
    await expect
      .poll(() => page.locator(".job-details__facts").textContent())
      .toBe(
        "1 page · 2.0 KB · Confidence 93% · 1 chunks (sentences) · 1 pattern matches · 0 AI name detections · Smart completion +0/−0/✓0 · skip 0 dense · 1 fused",
      );
    await shot(page, "import-done-en");
    // Preview of the extracted text, closed with Escape.
    await page.locator(".import-actions__preview").click();
    await page.locator(".doc-preview").waitFor();
    await expect.poll(() => page.locator(".doc-preview__text").textContent()).toBe("Call Ali Hassan at 0501234567.");
    await expect.poll(() => page.locator(".doc-preview__meta").textContent()).toBe("Page 1 of 1 · 93%");
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator(".doc-preview").count()).toBe(0);
    // The masked text, masked again from the fused entities.
    await page.locator(".import-actions__masked").click();
    await expect
      .poll(() => page.locator(".ui-dialog pre, .ui-dialog .preview-masked__text").first().textContent())
      .toContain("[PHONE_1]");
    await page.keyboard.press("Escape");
    // Review opens with the job's entities, all pending.
    await page.locator(".import-actions__review").click();
    await page.locator('.step-rail__step[data-state="current"][data-step="review"]').waitFor();
    await page.context().close();
  });

  it("pasted text becomes one job from a file in the shell's private folder", async () => {
    const page = await openPage(site.browser, site.url, { handlers: PIPELINE });
    await page.locator(".home").waitFor();
    await openImport(page);
    await page.locator(".import-input__mode--paste").click();
    await page.locator(".import-paste").fill("   \n  ");
    await expect.poll(() => page.locator(".import-continue").isDisabled()).toBe(true);
    await page.locator(".import-paste").fill("  اتصل بـ Ali Hassan على 0501234567  ");
    await page.locator(".import-continue").click();
    await page.locator(".import-view--detect").waitFor();
    await expect.poll(() => page.locator(".job-queue__item--ready").count(), { timeout: 10000 }).toBe(1);
    const write = (await calls(page, "plugin:fs|write_text_file"))[0].args;
    expect(write.path).toMatch(/^\/run\/user\/0\/orvek-tmp\/ORVEK-paste-\d+\.txt$/);
    expect(write.contents).toBe("اتصل بـ Ali Hassan على 0501234567");
    await expect.poll(() => page.locator(".job-queue__name").textContent()).toMatch(/^ORVEK-paste-\d+\.txt$/);
    await expect.poll(() => calls(page, "validate_document_path")).toHaveLength(0);
    await shot(page, "import-paste-ar");
    await page.context().close();
  });

  it("re-importing a reviewed file makes a new job and leaves the first one's decisions", async () => {
    const page = await openPage(site.browser, site.url, { storage: { "orvek.locale": "en" }, handlers: PIPELINE });
    await page.locator(".home").waitFor();
    await openImport(page);
    await state(page, { pick: ["/d/one.txt"] });
    await page.getByRole("button", { name: "Browse File" }).click();
    await page.locator(".import-continue").click();
    await expect.poll(() => page.locator(".job-queue__item--ready, .job-queue__item--warn").count(), { timeout: 10000 }).toBe(1);
    // Review: reject the first entity.
    await page.locator(".import-actions__review").click();
    await page.locator(".review-view").waitFor();
    await page.locator("body").click({ position: { x: 5, y: 5 } });
    await page.keyboard.press("r");
    await page.locator('.step-rail__step[data-step="detect"] button, .step-rail__step[data-step="detect"]').first().click();
    await page.locator(".import-view--detect").waitFor();
    await expect.poll(() => page.locator(".review-chip").first().textContent()).toBe("1 pending · 0 accepted");
    // The same file again.
    await page.getByRole("button", { name: "Add another document" }).click();
    await page.getByRole("button", { name: "Browse File" }).click();
    await page.locator(".import-continue").click();
    await expect.poll(() => page.locator(".job-queue__name").allTextContents()).toEqual(["one.txt (2)", "one.txt"]);
    await expect
      .poll(() => page.locator(".import-progress__summary").textContent(), { timeout: 10000 })
      .toBe("2 documents · 2 ready · 0 running · 0 failed");
    // The new job has its own review state; the first keeps its rejection.
    await expect
      .poll(() => page.locator(".review-chip").allTextContents())
      .toEqual(["2 pending · 0 accepted", "1 pending · 0 accepted"]);
    await page.locator(".job-queue__row").nth(1).click();
    await expect.poll(() => page.locator(".import-progress__detail").getAttribute("data-job")).toBe("one.txt");
    // Removing the new job leaves the first.
    await page.locator(".job-queue__item").first().getByRole("button", { name: "Remove" }).click();
    await page.getByRole("dialog").locator(".ui-btn--danger").click();
    await expect.poll(() => page.locator(".job-queue__name").allTextContents()).toEqual(["one.txt"]);
    await expect.poll(() => page.locator(".review-chip").allTextContents()).toEqual(["1 pending · 0 accepted"]);
    await page.context().close();
  });

  it("cancelling fails the job at extraction; retry runs it again", async () => {
    const page = await openPage(site.browser, site.url, { storage: { "orvek.locale": "en" }, handlers: PIPELINE });
    await page.locator(".home").waitFor();
    await openImport(page);
    await state(page, { pick: ["/d/slow.pdf"], holdExtraction: true });
    await page.getByRole("button", { name: "Browse File" }).click();
    await page.locator(".import-staged li").waitFor();
    await page.locator(".import-continue").click();
    await expect.poll(() => page.locator(".job-queue__meta").textContent()).toBe("Extracting… · 11%");
    await page.locator(".import-progress__head").getByRole("button", { name: "Cancel" }).click();
    await page.locator(".job-queue__item--failed").waitFor();
    await expect.poll(() => page.locator(".import-job__error").textContent()).toBe("Extraction was cancelled.");
    await expect.poll(() => stageStates(page)).toBe("failed pending pending pending pending");
    await expect.poll(() => calls(page, "cleanup_temps")).not.toHaveLength(0);
    await state(page, { holdExtraction: false });
    await page.locator(".import-actions").getByRole("button", { name: "Retry" }).click();
    await page.locator(".job-queue__item--ready").waitFor({ timeout: 10000 });
    await expect.poll(() => page.locator(".import-job__error").count()).toBe(0);
    await page.context().close();
  });

  it("saves the project, opens it again, and asks to authorise its sources", async () => {
    const page = await openPage(site.browser, site.url, { storage: { "orvek.locale": "en" }, handlers: PIPELINE });
    await page.locator(".home").waitFor();
    await openImport(page);
    await state(page, { pick: ["/d/one.txt"], savePath: "/home/u/work.ORVEK.json" });
    await page.getByRole("button", { name: "Browse File" }).click();
    await page.locator(".import-staged li").waitFor();
    await page.locator(".import-continue").click();
    await page.locator(".job-queue__item--ready").waitFor({ timeout: 10000 });
    await expect.poll(() => page.locator(".step-rail__project").textContent()).toBe("Untitled project·Unsaved changes");
    await page.locator(".project-panel").getByRole("button", { name: "Save project" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Confirm" }).click();
    await page.locator(".ui-toast").filter({ hasText: "Saved “work.ORVEK.json”." }).waitFor();
    await expect.poll(() => page.locator(".step-rail__project-status").textContent()).toMatch(/^Last saved: /);
    const saved = JSON.parse(
      await page.evaluate(
        () =>
          (window as unknown as { __standin: { state: { files: Record<string, string> } } }).__standin.state.files[
            "/home/u/work.ORVEK.json"
          ],
      ),
    );
    expect(
      saved.jobs[0].demaskMapping.every((e: { original: string; enc: string }) => e.original === "" && e.enc === "aes-gcm-v1"),
    ).toBe(true);
    expect(saved.jobs[0]).not.toHaveProperty("sourceTrusted");

    // Open it again: a new view, the source untrusted until authorised.
    await state(page, { openPath: "/home/u/work.ORVEK.json" });
    await page.locator(".project-panel").getByRole("button", { name: "Open project" }).click();
    await page.locator(".import-banner--untrusted").waitFor();
    await page.locator(".import-banner--sensitive").waitFor();
    await expect.poll(() => page.locator(".step-rail__project-status").textContent()).toMatch(/^Last saved: /);
    await shot(page, "import-reopened-en");
    await page.locator(".import-banner--untrusted").getByRole("button", { name: "Authorize source" }).click();
    await page.locator(".import-view__info").filter({ hasText: "Source authorized for one.txt." }).waitFor();
    await expect.poll(() => page.locator(".import-banner--untrusted").count()).toBe(0);
    // Trust is not part of the saved state: still no unsaved changes.
    await expect.poll(() => page.locator(".step-rail__project-status").textContent()).toMatch(/^Last saved: /);
    await page.context().close();
  });

  it.each([
    ["recognition", { holdExtraction: true }],
    ["chunking", { holdChunking: true }],
  ])("a project saved during %s reopens the job failed with its reason, and Retry completes it", async (stage, hold) => {
    const handlers = {
      ...PIPELINE,
      chunk_document: `async (a, S) => {
        if (S.state.holdChunking) await new Promise((resolve) => { S.state.releaseChunking = resolve; });
        return (${PIPELINE.chunk_document})(a, S);
      }`,
    };
    const page = await openPage(site.browser, site.url, { storage: { "orvek.locale": "en" }, handlers });
    await page.locator(".home").waitFor();
    await openImport(page);
    await state(page, { pick: ["/d/one.txt"], savePath: "/home/u/run.ORVEK.json", ...hold });
    await page.getByRole("button", { name: "Browse File" }).click();
    await page.locator(".import-staged li").waitFor();
    await page.locator(".import-continue").click();
    await page.locator(".job-queue__item--busy").waitFor();
    await expect
      .poll(() => page.evaluate(() => (window as unknown as { __standin: { state: Record<string, unknown> } }).__standin.state))
      .toHaveProperty(stage === "chunking" ? "releaseChunking" : "release");
    await page.locator(".project-panel").getByRole("button", { name: "Save project" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Confirm" }).click();
    await page.locator(".ui-toast").filter({ hasText: "Saved “run.ORVEK.json”." }).waitFor();
    await state(page, { openPath: "/home/u/run.ORVEK.json", holdExtraction: false, holdChunking: false });
    // Nothing changed since the save (the run waits): no question before the open.
    await page.locator(".project-panel").getByRole("button", { name: "Open project" }).click();
    // A project without findings opens on the add step; its job is one step on.
    await page.locator(".ui-toast").filter({ hasText: "Opened “run.ORVEK.json” (1 job(s))." }).waitFor();
    await page.locator('.step-rail__step[data-step="detect"] button').click();
    const row = page.locator(".job-queue__item");
    await expect.poll(() => row.getAttribute("class")).toContain("job-queue__item--failed");
    await row.locator(".job-queue__row").click();
    await expect
      .poll(() => page.locator(".import-job__error").textContent())
      .toBe("Saved before it finished. Retry runs it again.");
    // Saved before its text was read: the source is read again once the user trusts it.
    if (stage === "recognition")
      await page.locator(".import-banner--untrusted").getByRole("button", { name: "Authorize source" }).click();
    await row.getByRole("button", { name: "Retry" }).click();
    await expect.poll(() => row.getAttribute("class"), { timeout: 15000 }).toContain("job-queue__item--ready");
    await expect.poll(() => page.locator(".review-chip").textContent()).toBe("2 pending · 0 accepted");
    // Saved with its text, it runs again on the stored text without reading the file.
    expect((await calls(page, "extract_document")).length).toBe(stage === "chunking" ? 1 : 2);
    await page.context().close();
  });

  it("a project whose sources are gone: locate one, continue with the stored extract of another", async () => {
    const page = await openPage(site.browser, site.url, { storage: { "orvek.locale": "en" }, handlers: PIPELINE });
    await page.locator(".home").waitFor();
    const doc = {
      document_id: "d1",
      metadata: { filename: "kept.txt" },
      pages: [{ page_number: 1, text: "Ali Hassan 0501234567" }],
    };
    const project = {
      version: 2,
      app: "ORVEK",
      saved_at: "2026-02-01T08:00:00.000Z",
      jobs: [
        {
          path: "/old/kept.txt",
          filename: "kept.txt",
          status: "completed",
          progress: 100,
          document: doc,
          maskedReady: true,
          maskedContent: "[PERSON_1] [PHONE_1]",
        },
        { path: "/old/lost.pdf", filename: "lost.pdf", status: "failed", progress: 10 },
      ],
    };
    await state(page, {
      files: { "/p/old.ORVEK.json": JSON.stringify(project) },
      openPath: "/p/old.ORVEK.json",
      gone: ["/old/kept.txt", "/old/lost.pdf"],
      locate: "/new/lost.pdf",
    });
    await page.locator(".home__open").click();
    await page.locator(".import-view--import, .import-view--add").waitFor();
    await page.locator(".import-banner--missing").waitFor();
    // The shown job (the first) is missing and holds pages: locate, continue, dismiss.
    await expect
      .poll(() => page.locator(".import-banner--missing .ui-btn").allTextContents())
      .toEqual(["Locate file…", "Continue with stored extract", "Dismiss"]);
    await page.locator(".step-rail__step[data-step='detect'] button").click();
    await page.locator(".job-queue__row").nth(1).click();
    await expect
      .poll(() => page.locator(".import-job__error").textContent())
      .toBe("Source file unavailable and no extracted content in project.");
    // A job without a document cannot continue from a stored extract; locating it clears the error, keeps "failed".
    await expect
      .poll(() => page.locator(".import-banner--missing .ui-btn").allTextContents())
      .toEqual(["Locate file…", "Dismiss"]);
    await page.locator(".import-banner--missing").getByRole("button", { name: "Locate file…" }).click();
    await page.locator(".import-view__info").filter({ hasText: "Source updated to lost.pdf." }).waitFor();
    await expect.poll(() => page.locator(".job-queue__name").allTextContents()).toEqual(["kept.txt", "lost.pdf"]);
    await expect.poll(() => page.locator(".import-job__error").count()).toBe(0);
    await expect.poll(() => page.locator(".job-queue__item").nth(1).getAttribute("class")).toContain("job-queue__item--failed");
    await page.locator(".job-queue__row").first().click();
    await page.locator(".import-banner--missing").getByRole("button", { name: "Continue with stored extract" }).click();
    await page.locator(".import-view__info").filter({ hasText: "Continuing with stored extract." }).waitFor();
    // No job is missing now; both stay untrusted until authorised. Relocating counted as a change.
    await page.locator(".import-banner--untrusted").waitFor();
    await expect.poll(() => page.locator(".step-rail__project-status").textContent()).toBe("Unsaved changes");
    await page.locator(".import-actions__masked").click();
    await expect.poll(() => page.locator(".ui-dialog").count()).toBe(1);
    await page.keyboard.press("Escape");
    await shot(page, "import-missing-sources-en");
    await page.context().close();
  });
});
