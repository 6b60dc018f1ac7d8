import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { calls, drawnLeftToRight, emit, openPage, shot, servePage } from "./harness";

const site = servePage();

const EN = { "orvek.locale": "en" };
const stage = (page: Page, id: string) => page.locator(`.first-run-setup__stage[data-stage="${id}"]`);
const stageState = async (page: Page, id: string) => {
  const el = stage(page, id);
  return {
    cls: (await el.getAttribute("class"))!.replace("first-run-setup__stage first-run-setup__stage--", ""),
    status: await el.locator(".first-run-setup__stage-status").textContent(),
    value: await el.locator('[role="progressbar"]').getAttribute("aria-valuenow"),
  };
};
const stored = (page: Page, key: string) => page.evaluate((k) => localStorage.getItem(k), key);

describe("privacy consent", () => {
  it("asks while unset, stores the answer, then runs setup", async () => {
    const page = await openPage(site.browser, site.url, {
      storage: EN,
      responses: { get_privacy_config: { result: { telemetry_consent: "" } } },
      handlers: {
        set_privacy_config: `async (args, S) => {
          S.state.n = (S.state.n || 0) + 1;
          await S.sleep(150);
          if (S.state.n === 1) throw "config: preferences file is read-only";
          return { telemetry_consent: args.telemetryConsent };
        }`,
      },
    });
    await page.locator(".telemetry-consent").waitFor();
    await expect.poll(() => page.locator(".telemetry-consent__title").textContent()).toBe("Privacy choice");
    await shot(page, "consent-en");
    await page.getByRole("button", { name: "Don't allow" }).click();
    // Busy: both buttons disabled and reading "Loading…".
    await expect.poll(() => page.locator(".telemetry-consent__actions button[disabled]").count()).toBe(2);
    await page.getByRole("alert").waitFor();
    await expect.poll(() => page.getByRole("alert").textContent()).toBe("config: preferences file is read-only");
    await expect.poll(() => page.locator(".telemetry-consent__actions button[disabled]").count()).toBe(0);
    await page.getByRole("button", { name: "Allow future telemetry" }).click();
    await page.locator(".home").waitFor();
    expect((await calls(page, "set_privacy_config")).map((c) => c.args)).toEqual([
      { telemetryConsent: "declined" },
      { telemetryConsent: "accepted" },
    ]);
    await expect.poll(() => calls(page, "python_status")).not.toHaveLength(0);
    await page.context().close();
  });

  it("a failing privacy query counts as declined: no consent view", async () => {
    const page = await openPage(site.browser, site.url, { responses: { get_privacy_config: { error: "boom" } } });
    await page.locator(".home").waitFor();
    await expect.poll(() => page.locator(".telemetry-consent").count()).toBe(0);
    await page.context().close();
  });
});

describe("first-run setup", () => {
  it("everything in place: passes without a completion screen and remembers it", async () => {
    const page = await openPage(site.browser, site.url, { storage: EN });
    await page.locator(".home").waitFor();
    await expect.poll(() => stored(page, "orvek.setup.celebrated")).toBe("1");
    await expect.poll(() => calls(page, "bootstrap_ai_runtime")).toHaveLength(0);
    await page.context().close();
  });

  it("without the engine: installs, follows progress and shows the completion screen once", async () => {
    const page = await openPage(site.browser, site.url, {
      storage: EN,
      handlers: {
        python_status: `() => localStorage.getItem("__installed")
          ? { running: true, models: [{ name: "ocr", state: "AVAILABLE" }, { name: "gliner", state: "AVAILABLE" }] }
          : { running: false, models: [] }`,
        bootstrap_ai_runtime: `(args, S) => new Promise((resolve) => { S.state.finish = () => { localStorage.setItem("__installed", "1"); resolve({ running: true, models: [] }); }; })`,
      },
    });
    await page.locator(".first-run-setup__status").waitFor();
    await expect.poll(() => page.locator(".first-run-setup__status").textContent()).toBe("Checking setup…");
    await page.locator(".first-run-setup--installing").waitFor({ timeout: 15000 });
    await expect.poll(() => stageState(page, "runtime")).toEqual({ cls: "active", status: "In progress…", value: null });
    await expect.poll(() => page.locator(".first-run-setup__status").textContent()).toBe("Step 1 of 3");
    await emit(page, "ai_engine_install_progress", { stage: "download", bytes_done: 0, bytes_total: 0, message: "" });
    expect((await stageState(page, "runtime")).value).toBe(null);
    await emit(page, "ai_engine_install_progress", { stage: "download", bytes_done: 30, bytes_total: 120, message: "" });
    await expect.poll(() => stageState(page, "runtime")).toEqual({ cls: "active", status: "25%", value: "25" });
    await emit(page, "ai_engine_install_progress", { stage: "done", bytes_done: 120, bytes_total: 120, message: "" });
    await emit(page, "models_download_progress", { stage: "download", message: "", name: "ocr", percent: 42.6 });
    await expect.poll(() => stageState(page, "ocr")).toEqual({ cls: "active", status: "43%", value: "42.6" });
    expect((await stageState(page, "runtime")).cls).toBe("done");
    await expect.poll(() => page.locator(".first-run-setup__status").textContent()).toBe("Step 2 of 3");
    await emit(page, "models_download_progress", {
      stage: "download",
      message: "",
      name: "gliner",
      bytes_done: 1,
      bytes_total: 2,
    });
    await expect.poll(() => stageState(page, "gliner")).toEqual({ cls: "active", status: "50%", value: "50" });
    await shot(page, "setup-installing-en");
    await page.evaluate(() => (window as unknown as { __standin: { state: { finish: () => void } } }).__standin.state.finish());
    await page.locator(".first-run-setup--complete").waitFor();
    await expect.poll(() => page.locator(".first-run-setup__title").textContent()).toBe("All set — ORVEK is ready");
    await shot(page, "setup-complete-en");
    await expect.poll(() => stored(page, "orvek.setup.celebrated")).toBe(null);
    await page.getByRole("button", { name: "Open ORVEK" }).click();
    await page.locator(".home").waitFor();
    await expect.poll(() => stored(page, "orvek.setup.celebrated")).toBe("1");
    // A later start checks again and passes straight through.
    await page.reload();
    await page.locator(".home").waitFor();
    await expect.poll(() => page.locator(".first-run-setup--complete").count()).toBe(0);
    await page.context().close();
  });

  it("engine running, span model missing: fetches only it; a failed model shows its detail; retry and continue", async () => {
    const page = await openPage(site.browser, site.url, {
      storage: { "orvek.setup.celebrated": "1" },
      handlers: {
        python_status: `() => ({ running: true, models: [{ name: "ocr", state: "AVAILABLE" }, { name: "gliner", state: "NOT_FOUND" }] })`,
        ensure_models: `async (args, S) => {
          S.state.ensureCalls = (S.state.ensureCalls || 0) + 1;
          if (S.state.ensureCalls === 1) await new Promise((r) => (S.state.release = r));
          return { success: true, data: { models: [{ name: "gliner", state: "FAILED", detail: "checksum mismatch for /src/apps/desktop/./data/models/gliner" }] }, error: null };
        }`,
      },
    });
    await page.locator(".first-run-setup--installing").waitFor({ timeout: 15000 });
    expect((await stageState(page, "runtime")).cls).toBe("done");
    // The recognition model is in place: only the span-model stage runs.
    expect((await stageState(page, "ocr")).cls).toBe("done");
    expect((await stageState(page, "gliner")).cls).toBe("active");
    await page.evaluate(() => (window as unknown as { __standin: { state: { release: () => void } } }).__standin.state.release());
    await page.locator(".first-run-setup--error").waitFor();
    // The failed stage is the span model's, with its own reason; the summary is in the page's language.
    expect((await stageState(page, "gliner")).cls).toBe("failed");
    expect((await stageState(page, "ocr")).cls).toBe("done");
    await expect
      .poll(() => page.locator('[data-stage="gliner"] .first-run-setup__stage-reason').textContent())
      .toBe("checksum mismatch for /src/apps/desktop/data/models/gliner");
    await expect.poll(() => page.locator(".first-run-setup__error").textContent()).toBe("تعذّر تنزيل نموذج مطلوب واحد أو أكثر");
    // The hint's models path, in its Arabic sentence, reads left to right.
    expect(await drawnLeftToRight(page, ".first-run-setup", "~/.local/share/com.ORVEK.app/data/models")).toBe(true);
    expect((await calls(page, "ensure_models")).map((c) => c.args)).toEqual([{ names: ["gliner"] }]);
    await expect.poll(() => calls(page, "bootstrap_ai_runtime")).toHaveLength(0);
    await shot(page, "setup-error-ar");
    // Retry starts over from the check.
    await page.locator(".first-run-setup__actions .ui-btn--primary").click();
    await page.locator(".first-run-setup--checking").waitFor();
    await page.locator(".first-run-setup--error").waitFor({ timeout: 15000 });
    await expect.poll(() => calls(page, "ensure_models")).toHaveLength(2);
    // Continue without AI asks in the page's own dialog; "no" keeps the error screen.
    let nativeDialogs = 0;
    page.on("dialog", (d) => {
      nativeDialogs++;
      void d.dismiss();
    });
    await page.locator(".first-run-setup__actions .ui-btn:not(.ui-btn--primary)").click();
    const dialog = page.getByRole("dialog", { name: "المتابعة بدون الذكاء الاصطناعي" });
    await expect.poll(() => dialog.locator(".ui-confirm__message").textContent()).toContain("المتابعة بدون الذكاء الاصطناعي؟");
    await dialog.getByRole("button", { name: "إلغاء" }).click();
    await expect.poll(() => page.locator(".first-run-setup--error").count()).toBe(1);
    await page.locator(".first-run-setup__actions .ui-btn:not(.ui-btn--primary)").click();
    await dialog.locator(".ui-btn--danger").click();
    await page.locator(".home").waitFor();
    // The home view says AI is off.
    await expect
      .poll(() => page.locator(".home-visual__status-title").textContent())
      .toBe("الذكاء الاصطناعي متوقف: الكشف بالقواعد فقط");
    expect(nativeDialogs).toBe(0);
    await page.context().close();
  });
});
