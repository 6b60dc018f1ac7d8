// After a switch of language every text on screen reads in the new one: a
// toast still showing, and the appearance page's success line.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { openPage, pageErrors, servePage } from "./harness";

const site = servePage();

async function settingsItem(page: Page, settings: string, item: string) {
  await page.locator(".app-shell__header").getByRole("button", { name: settings }).click();
  await page.locator(".settings-index").waitFor();
  await page.locator(`.settings-index__item[data-item="${item}"]`).click();
}

describe("one language per screen", () => {
  it("a toast and the appearance page's success line follow a switch of language", async () => {
    const page = await openPage(site.browser, site.url, {
      storage: { "orvek.locale": "en" },
      responses: { cleanup_temps: { result: { success: true, data: {} } } },
    });
    await page.locator(".home").waitFor();
    await settingsItem(page, "Settings", "privacy");
    await page.getByRole("button", { name: "Clear local processing data" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Clear local processing data" }).click();
    const toast = page.locator(".ui-toast");
    await expect.poll(() => toast.textContent()).toBe("Local processing data cleared.");

    await settingsItem(page, "Settings", "appearance");
    await page.getByLabel("العربية").check();
    await expect.poll(() => toast.textContent()).toBe("تم مسح بيانات المعالجة المحلية.");

    await page.getByLabel("English").check();
    await expect.poll(() => toast.textContent()).toBe("Local processing data cleared.");
    await page.getByRole("button", { name: "Save", exact: true }).click();
    const line = page.locator(".settings-info");
    await expect.poll(() => line.textContent()).toBe("Appearance saved.");
    await page.getByLabel("العربية").check();
    await expect.poll(() => line.textContent()).toBe("تم حفظ المظهر.");
    expect(pageErrors(page)).toEqual([]);
    await page.context().close();
  });
});
