import { describe, expect, it } from "vitest";
import { calls, openPage, pageErrors, shot, servePage } from "./harness";

const site = servePage();

const rootAttrs = (page: import("playwright-core").Page) =>
  page.evaluate(() => ({
    lang: document.documentElement.lang,
    dir: document.documentElement.dir,
    cls: document.documentElement.className,
  }));

describe("page shell", () => {
  it("outside the desktop shell skips consent and setup and shows home in Arabic", async () => {
    const page = await openPage(site.browser, site.url, { shell: false, bridge: false });
    await page.locator(".home").waitFor();
    await expect.poll(() => rootAttrs(page)).toMatchObject({ lang: "ar", dir: "rtl" });
    await expect.poll(() => page.locator(".app-shell__pdpl").textContent()).toBe("متوافق مع نظام حماية البيانات الشخصية");
    // No bridge: the version query failed, so the footer holds only a placeholder.
    expect((await page.locator(".app-shell__version").textContent())?.trim()).toBe("");
    await shot(page, "shell-home-ar");
    expect(pageErrors(page)).toEqual([]);
    await page.context().close();
  });

  it.each([
    ["en", "en", "ltr"],
    ["fr", "ar", "rtl"],
  ])("a stored locale %s gives %s (%s)", async (stored, lang, dir) => {
    const page = await openPage(site.browser, site.url, { storage: { "orvek.locale": stored } });
    await page.locator(".home").waitFor();
    await expect.poll(() => rootAttrs(page)).toMatchObject({ lang, dir });
    if (lang === "en") {
      await expect.poll(() => page.locator(".app-shell__version").textContent()).toBe("v0.12.5");
      await shot(page, "shell-home-en");
    }
    await page.context().close();
  });

  it("the theme toggle flips the page and stores the new theme, never system", async () => {
    const page = await openPage(site.browser, site.url, {
      responses: { get_appearance_config: { result: { theme: "system" } } },
      colorScheme: "dark",
    });
    await page.locator(".home").waitFor();
    await expect.poll(() => rootAttrs(page).then((a) => a.cls)).toBe("dark");
    // While the theme is "system", the desktop switching re-themes at once.
    await page.emulateMedia({ colorScheme: "light" });
    await expect.poll(() => rootAttrs(page).then((a) => a.cls)).toBe("light");
    await page.emulateMedia({ colorScheme: "dark" });
    await expect.poll(() => rootAttrs(page).then((a) => a.cls)).toBe("dark");
    await page.locator(".app-shell__theme").click();
    await expect.poll(() => rootAttrs(page).then((a) => a.cls)).toBe("light");
    expect((await calls(page, "set_appearance_config")).map((c) => c.args)).toEqual([{ theme: "light" }]);
    // Now fixed at "light": the desktop switching no longer changes the page.
    await page.emulateMedia({ colorScheme: "light" });
    await page.emulateMedia({ colorScheme: "dark" });
    await page.waitForTimeout(50);
    expect((await rootAttrs(page)).cls).toBe("light");
    await page.locator(".app-shell__theme").click();
    await expect.poll(() => rootAttrs(page).then((a) => a.cls)).toBe("dark");
    expect((await calls(page, "set_appearance_config")).map((c) => c.args)).toEqual([{ theme: "light" }, { theme: "dark" }]);
    await shot(page, "shell-dark");
    await page.context().close();
  });

  it("the theme toggle flips what is shown after a theme was previewed on the appearance page", async () => {
    const page = await openPage(site.browser, site.url, {
      storage: { "orvek.locale": "en" },
      responses: { get_appearance_config: { result: { theme: "light" } } },
    });
    await page.locator(".home").waitFor();
    await expect.poll(() => rootAttrs(page).then((a) => a.cls)).toBe("light");
    await page.locator(".app-shell__header").getByRole("button", { name: "Settings" }).click();
    await page.locator('.settings-index__item[data-item="appearance"]').click();
    await page.getByRole("radio", { name: "Dark" }).check();
    await expect.poll(() => rootAttrs(page).then((a) => a.cls)).toBe("dark");
    // Left without saving: the first press of the toggle changes the page.
    await page.locator(".app-shell__theme").click();
    await expect.poll(() => rootAttrs(page).then((a) => a.cls)).toBe("light");
    expect((await calls(page, "set_appearance_config")).map((c) => c.args)).toEqual([{ theme: "light" }]);
    await page.context().close();
  });

  it("inside the shell a bridge that never comes keeps the loading screen for two seconds", async () => {
    const page = await openPage(site.browser, site.url, { shell: true, bridge: false });
    const t0 = Date.now();
    await page.locator(".ui-loading-gate").waitFor();
    await page.locator(".home").waitFor({ timeout: 10000 });
    expect(Date.now() - t0).toBeGreaterThanOrEqual(1500);
    await page.context().close();
  });

  it("the step rail, a confirmation dialog and the toast stack", async () => {
    const page = await openPage(site.browser, site.url, {
      storage: { "orvek.locale": "en" },
      responses: { "plugin:dialog|open": { result: null } },
    });
    await page.locator(".home").waitFor();
    // Four quick toasts: three show, the oldest left; all leave after four seconds.
    for (let i = 0; i < 4; i++) await page.locator(".home__open").click();
    await expect.poll(() => page.locator(".ui-toast").count()).toBe(3);
    await expect.poll(() => page.locator(".ui-toast-stack").getAttribute("aria-live")).toBe("polite");
    await expect.poll(() => page.locator(".ui-toast").count(), { timeout: 7000 }).toBe(0);

    await page.locator(".home__import").click();
    const steps = await page
      .locator(".step-rail__step")
      .evaluateAll((els) =>
        els.map((e) =>
          [e.getAttribute("data-step"), e.getAttribute("data-state"), e.querySelector("button") ? "button" : "static"].join(":"),
        ),
      );
    expect(steps).toEqual(["add:current:static", "detect:todo:static", "review:todo:static", "export:todo:static"]);
    await expect.poll(() => page.locator(".step-rail__project").count()).toBe(0);
    await expect.poll(() => page.locator('.step-rail [aria-current="step"]').textContent()).toBe("1Add");
    // Back from the add step goes home; the brand button is there on every other view.
    await page.locator(".project-panel").getByRole("button", { name: "Back" }).click();
    await page.locator(".home").waitFor();
    await expect.poll(() => page.locator("button.app-shell__brand").count()).toBe(0);
    await page.locator(".app-shell__actions").getByRole("button", { name: "Demask" }).click();
    await page.locator("button.app-shell__brand").click();
    await page.locator(".home").waitFor();
    await page.context().close();
  });

  it("a confirmation ignores its overlay, closes on Escape and answers no", async () => {
    const page = await openPage(site.browser, site.url, {
      storage: { "orvek.locale": "en" },
      handlers: {
        "plugin:path|resolve_directory": `() => "/tmp/p"`,
        "plugin:path|join": `(a) => a.paths.join("/")`,
        "plugin:fs|write_text_file": `() => null`,
        extract_document: `() => { throw { error: "NO_TEXT_FOUND", message: "nothing" }; }`,
        cleanup_temps: `() => ({ success: true, data: {} })`,
        "plugin:dialog|save": `() => "/home/u/x.json"`,
      },
    });
    await page.locator(".home").waitFor();
    await page.locator(".home__import").click();
    await page.locator(".import-input__mode--paste").click();
    await page.locator(".import-paste").fill("hello");
    await page.locator(".import-continue").click();
    await page.locator(".job-queue__item--failed").waitFor();
    await expect
      .poll(() => page.locator(".import-job__error").textContent())
      .toBe("No extractable text was found in this document.");
    await page.locator(".project-panel").getByRole("button", { name: "Save project" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.waitFor();
    await expect.poll(() => dialog.getAttribute("aria-modal")).toBe("true");
    // Focus moved into the box.
    await expect.poll(() => page.evaluate(() => !!document.activeElement?.closest(".ui-dialog"))).toBe(true);
    await page.mouse.click(5, 790);
    await expect.poll(() => dialog.count()).toBe(1);
    await page.keyboard.press("Escape");
    await expect.poll(() => dialog.count()).toBe(0);
    await expect.poll(() => calls(page, "plugin:dialog|save")).toHaveLength(0);
    await page.context().close();
  });

  it("switching the language re-renders the page and flips its direction without a reload", async () => {
    const page = await openPage(site.browser, site.url, {});
    await page.locator(".home").waitFor();
    await page.locator(".home__import").click();
    await expect.poll(() => page.locator(".step-rail").getAttribute("dir")).toBe("rtl");
    await expect.poll(() => page.locator(".step-rail__title").textContent()).toBe("أضف مستندًا");
    await page.locator(".app-shell__actions .ui-btn").nth(1).click();
    await page.locator('.settings-index__item[data-item="appearance"]').click();
    await page.locator('input[name="locale"][value="en"]').check();
    await expect
      .poll(() => page.evaluate(() => [document.documentElement.lang, document.documentElement.dir].join(" ")))
      .toBe("en ltr");
    await expect.poll(() => page.locator(".app-shell__actions").textContent()).toContain("Settings");
    await expect.poll(() => page.evaluate(() => localStorage.getItem("orvek.locale"))).toBe("en");
    await page.locator("button.app-shell__brand").click();
    await page.locator(".home__import").click();
    await expect.poll(() => page.locator(".step-rail").getAttribute("dir")).toBe("ltr");
    await expect.poll(() => page.locator(".step-rail__title").textContent()).toBe("Add a document");
    await page.context().close();
  });
});
