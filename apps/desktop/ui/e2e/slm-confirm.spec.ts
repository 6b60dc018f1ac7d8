// Enabling the language model before its model is downloaded asks first, in
// the page's own confirmation dialog and in the page's language.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { calls, openPage, pageErrors, servePage, SLM_SECTION } from "./harness";

const site = servePage();

const section = SLM_SECTION;

async function openSlm(locale: "en" | "ar"): Promise<{ page: Page; native: string[] }> {
  const page = await openPage(site.browser, site.url, {
    storage: { "orvek.locale": locale },
    responses: {
      get_slm_config: { result: section },
      slm_info: { result: { success: true, data: { state: "NOT_LOADED", unavailable: true, runtime: "llama-cpp" } } },
    },
    handlers: {
      ensure_models: `() => ({ success: true, data: { models: [{ name: "slm", state: "AVAILABLE" }] } })`,
      slm_reload_model: `() => ({ success: true, data: {} })`,
      set_slm_config: `(a) => ({ ...${JSON.stringify(section)}, enabled: a.enabled })`,
    },
  });
  const native: string[] = [];
  page.on("dialog", (d) => {
    native.push(d.message());
    void d.dismiss();
  });
  await page.locator(".home").waitFor();
  return { page, native };
}

async function goToSlm(page: Page, settings: string) {
  await page.locator(".app-shell__header").getByRole("button", { name: settings }).click();
  await page.locator(".settings-index").waitFor();
  await page.locator(".settings-index__group-title").click();
  await page.locator('.settings-index__item[data-item="slm"]').click();
}

describe("language model download confirmation", () => {
  it.each([
    ["en", "Cancel", "Settings", "Enable SLM (max accuracy)", "Save", false],
    ["en", "Confirm", "Settings", "Enable SLM (max accuracy)", "Save", true],
    ["ar", "تأكيد", "الإعدادات", "تفعيل SLM (أقصى دقة)", "حفظ", true],
  ] as const)("%s: the page's own dialog, answered with %s", async (locale, answer, settings, enable, saveLabel, downloads) => {
    const { page, native } = await openSlm(locale);
    await goToSlm(page, settings);
    await page.getByLabel(enable).check();
    await page.getByRole("button", { name: saveLabel, exact: true }).click();
    const dialog = page.getByRole("dialog", { name: enable });
    await dialog.waitFor();
    await dialog.getByRole("button", { name: answer }).click();
    await dialog.waitFor({ state: "detached" });
    if (downloads) await expect.poll(async () => (await calls(page, "ensure_models")).length).toBe(1);
    else {
      await page.waitForTimeout(200);
      expect(await calls(page, "ensure_models")).toEqual([]);
      expect(await calls(page, "set_slm_config")).toEqual([]);
    }
    expect(native).toEqual([]);
    expect(pageErrors(page)).toEqual([]);
    await page.context().close();
  });
});
