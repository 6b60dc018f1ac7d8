import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { calls, openPage, pageErrors, shot, type Scenario, servePage, SLM_SECTION } from "./harness";
import { desktopText, settingRefusal } from "./programWords";

const site = servePage();

/** Opens the application in English and goes to one settings page through the index. */
async function openSettings(item: string, scenario: Scenario = {}): Promise<Page> {
  const page = await openPage(site.browser, site.url, {
    ...scenario,
    storage: { "orvek.locale": "en", ...(scenario.storage ?? {}) },
  });
  await page.locator(".home").waitFor();
  await page.locator(".app-shell__header").getByRole("button", { name: "Settings" }).click();
  await page.locator(".settings-index").waitFor();
  if (["regex", "gliner", "chunking", "fusion", "slm"].includes(item)) await page.locator(".settings-index__group-title").click();
  await page.locator(`.settings-index__item[data-item="${item}"]`).click();
  page.on("dialog", (d) => void d.accept());
  return page;
}
const info = (page: Page) => page.locator(".settings-info").textContent();
const error = (page: Page) => page.locator(".settings-error").textContent();
const save = (page: Page) => page.getByRole("button", { name: "Save", exact: true }).click();
const lastArgs = async (page: Page, cmd: string) => {
  const list = await calls(page, cmd);
  return list[list.length - 1]?.args;
};
// The argument keys the page's generated bindings declare for a command, sorted.
const bindings = readFileSync(new URL("../src/bridge/commands.gen.ts", import.meta.url), "utf8");
const declaredArgs = (cmd: string): string[] => {
  const line = bindings.split("\n").find((l) => l.startsWith(`  ${cmd}: { args: {`)) ?? "";
  const args = line.slice(line.indexOf("{ args: {") + 9, line.indexOf("}; result:"));
  return [...args.matchAll(/(\w+)\??:/g)].map((m) => m[1]).sort();
};
// A setter's call holds the values given and one value for every argument the
// setter declares: the page sends the whole section, not only what changed.
const expectWholeCopy = (args: Record<string, unknown> | undefined, cmd: string, values: Record<string, unknown>) => {
  expect(args).toMatchObject(values);
  expect(Object.keys(args ?? {}).sort()).toEqual(declaredArgs(cmd));
};
const expectSent = async (page: Page, cmd: string, values: Record<string, unknown>) => {
  await expect.poll(() => lastArgs(page, cmd)).toMatchObject(values);
  expectWholeCopy(await lastArgs(page, cmd), cmd, values);
};
// A setter that answers with the section as stored: the old one with the new values.
const storing = (section: Record<string, unknown>, keys: Record<string, string>, refuse = "() => undefined") => `(args) => {
  const why = (${refuse})(args);
  if (why) throw why;
  const out = ${JSON.stringify(section)};
  const keys = ${JSON.stringify(keys)};
  for (const [arg, key] of Object.entries(keys)) if (args[arg] !== undefined) out[key] = args[arg];
  return out;
}`;

describe("settings pages", () => {
  it("masking: sends the whole copy, shows the stored section and the setter's refusal", async () => {
    const refusal = settingRefusal("placeholder");
    const section = { enabled: true, default_strategy: "placeholder", placeholder: "[REDACTED]", preserve_length: false };
    const page = await openSettings("masking", {
      responses: { get_masking_config: { result: section } },
      handlers: {
        set_masking_config: storing(
          section,
          {
            enabled: "enabled",
            defaultStrategy: "default_strategy",
            placeholder: "placeholder",
            preserveLength: "preserve_length",
          },
          `(a) => a.defaultStrategy === "placeholder" && !a.placeholder ? ${JSON.stringify(refusal)} : ""`,
        ),
      },
    });
    await page.getByLabel("Default strategy").selectOption("hash");
    await page.getByLabel("Preserve length").check();
    await save(page);
    await expect.poll(() => info(page)).toBe("Masking settings saved.");
    await expectSent(page, "set_masking_config", {
      enabled: true,
      defaultStrategy: "hash",
      placeholder: "[REDACTED]",
      preserveLength: true,
    });
    await page.getByLabel("Default strategy").selectOption("blackbox");
    await expect.poll(() => page.locator(".settings-note").textContent()).toContain("Black box may not demask uniquely");
    await page.getByLabel("Default strategy").selectOption("placeholder");
    await page.getByLabel("Placeholder text").fill("");
    await save(page);
    await expect.poll(() => error(page)).toBe(refusal);
    await expect.poll(() => page.getByLabel("Placeholder text").inputValue()).toBe("");
    expect(pageErrors(page)).toEqual([]);
    await page.context().close();
  });

  it("fusion: weights go as typed and the desktop side's range check is shown", async () => {
    const refusal = settingRefusal("overlap_iou_threshold");
    const section = { enabled: true, regex_weight: 0.5, gliner_weight: 0.3, slm_weight: 0.2, overlap_iou_threshold: 0.5 };
    const page = await openSettings("fusion", {
      responses: { get_fusion_config: { result: section } },
      handlers: {
        set_fusion_config: storing(
          section,
          { regexWeight: "regex_weight", overlapIouThreshold: "overlap_iou_threshold" },
          `(a) => a.overlapIouThreshold <= 0 ? ${JSON.stringify(refusal)} : ""`,
        ),
      },
    });
    await page.getByLabel("Regex weight").fill("0.7");
    await save(page);
    await expect.poll(() => info(page)).toBe("Fusion settings saved.");
    await expectSent(page, "set_fusion_config", {
      enabled: true,
      regexWeight: 0.7,
      glinerWeight: 0.3,
      slmWeight: 0.2,
      overlapIouThreshold: 0.5,
    });
    await page.getByLabel("Overlap IoU threshold").fill("0");
    await save(page);
    await expect.poll(() => error(page)).toBe(refusal);
    expect((await lastArgs(page, "set_fusion_config"))!.overlapIouThreshold).toBe(0);
    await page.context().close();
  });

  it("OCR: languages are split and lower-cased, counts are whole numbers of at least 1", async () => {
    const section = {
      enabled: true,
      engine: "paddleocr",
      languages: ["ar", "en"],
      timeout_seconds: 60,
      performance: { workers: 2, use_gpu: false },
      output: { include_confidence: true, include_blocks: false, low_confidence_threshold: 0.6 },
    };
    const page = await openSettings("ocr", {
      responses: { get_ocr_config: { result: section } },
      handlers: {
        set_ocr_config: `(a) => ({ ...${JSON.stringify(section)}, languages: a.languages, timeout_seconds: a.timeoutSeconds, performance: { workers: a.workers, use_gpu: a.useGpu } })`,
      },
    });
    await expect.poll(() => page.getByLabel("Languages").inputValue()).toBe("ar, en");
    await expect.poll(() => page.getByText("Engine: paddleocr").count()).toBe(1);
    await page.getByLabel("Languages").fill("ar;en  FR");
    await page.getByLabel("Workers").fill("0");
    await page.getByLabel("Timeout (seconds)").fill("2.7");
    await page.getByLabel("Low confidence threshold").fill("1.5");
    await save(page);
    await expect.poll(() => info(page)).toBe("OCR settings saved.");
    await expectSent(page, "set_ocr_config", {
      enabled: true,
      languages: ["ar", "en", "fr"],
      timeoutSeconds: 2,
      workers: 1,
      useGpu: false,
      includeConfidence: true,
      includeBlocks: false,
      lowConfidenceThreshold: 1,
    });
    await expect.poll(() => page.getByLabel("Languages").inputValue()).toBe("ar, en, fr");
    await page.context().close();
  });

  it("privacy: consent must be chosen before saving; the hand-off switch is stored only by the save", async () => {
    const page = await openSettings("privacy", {
      responses: { get_privacy_config: { result: { telemetry_consent: "declined" } } },
      handlers: {
        set_privacy_config: `(a) => ({ telemetry_consent: a.telemetryConsent })`,
        cleanup_temps: `() => ({ success: true, data: {} })`,
      },
    });
    const stored = () => page.evaluate(() => localStorage.getItem("orvek.disable_external_ai_handoff"));
    await expect.poll(() => page.locator(".settings-consent-state").textContent()).toBe("Declined");
    await page.getByLabel("Allow external AI assistant handoff").uncheck();
    await expect.poll(() => stored()).toBeNull();
    await page.getByLabel("Allow future telemetry").check();
    await save(page);
    await expect.poll(() => info(page)).toBe("Privacy settings saved.");
    await expectSent(page, "set_privacy_config", { telemetryConsent: "accepted" });
    await expect.poll(() => stored()).toBe("1");
    await page.getByRole("button", { name: "Clear local processing data" }).click();
    await page.getByRole("dialog", { name: "Clear local processing data" }).locator(".ui-btn--danger").click();
    await expect.poll(async () => (await calls(page, "cleanup_temps")).length).toBe(1);
    expect((await calls(page, "cleanup_temps"))[0].args).toEqual({ documentId: null });
    await page.context().close();
  });

  it("privacy: an unset consent keeps the save button disabled", async () => {
    // The shell's own read says "declined" (so no consent gate); the page's read finds nothing set.
    const page = await openSettings("privacy", {
      handlers: {
        get_privacy_config: `(a, S) => ({ telemetry_consent: S.calls.filter((c) => c.cmd === "get_privacy_config").length > 1 ? "" : "declined" })`,
      },
    });
    await page.getByText("Choose a telemetry preference before saving.").waitFor();
    await expect.poll(() => page.getByRole("button", { name: "Save", exact: true }).isDisabled()).toBe(true);
    await page.context().close();
  });

  it("appearance applies a theme at once and stores it with Save; chunking keeps built-in values when the worker fails", async () => {
    const page = await openSettings("appearance", { handlers: { set_appearance_config: `(a) => ({ theme: a.theme })` } });
    await page.getByLabel("Dark", { exact: true }).check();
    await expect.poll(() => page.evaluate(() => document.documentElement.className)).toBe("dark");
    await expect.poll(() => calls(page, "set_appearance_config")).toEqual([]);
    await save(page);
    await expect.poll(() => info(page)).toBe("Appearance saved.");
    await expectSent(page, "set_appearance_config", { theme: "dark" });
    await page.getByLabel("العربية").check();
    await expect.poll(() => page.evaluate(() => document.documentElement.dir)).toBe("rtl");
    await page.context().close();

    const notRunning = desktopText("python/manager.cpp", "python worker is not running");
    const chunking = await openSettings("chunking", {
      responses: {
        get_chunking_config: { result: { legacy: { engine: "custom", max_sentences: 4, max_tokens: 90 } } },
        chunk_info: { error: notRunning },
      },
    });
    await expect.poll(() => error(chunking)).toBe(notRunning);
    await expect.poll(() => chunking.locator(".settings-values dd").allTextContents()).toEqual(["blingfire", "10", "500"]);
    await chunking.context().close();
  });

  it("regex rules: toggle, case-blind search, import limited to 256 KiB of UTF-8, export", async () => {
    const rules = [
      { id: "sa_national_id", category: "national_id", description: "Saudi national ID", enabled: true, priority: 90 },
      { id: "sa_iban", category: "iban", description: "", enabled: true, priority: 80 },
    ];
    const page = await openSettings("regex", {
      responses: { get_regex_config: { result: { rules } }, export_regex_rules: { result: "rules: []\n" } },
      handlers: {
        set_regex_rule_enabled: `(a) => ${JSON.stringify(rules)}.map((r) => r.id === a.ruleId ? { ...r, enabled: a.enabled } : r)`,
        "plugin:dialog|open": `() => "/home/u/custom.yaml"`,
        "plugin:fs|read_text_file": `(a, S) => S.state.yaml`,
        import_regex_custom_rules: `() => 3`,
        "plugin:dialog|save": `(a) => "/home/u/" + a.options.defaultPath`,
        "plugin:fs|write_text_file": `() => null`,
      },
    });
    const row = page.locator('[data-rule-id="sa_national_id"]');
    await row.waitFor();
    await expect.poll(() => page.locator('[data-rule-id="sa_iban"] .settings-rule__description').textContent()).toBe("—");
    await row.getByRole("checkbox").uncheck();
    await expect.poll(() => info(page)).toBe("sa_national_id Disabled.");
    await expect.poll(() => row.getByText("Disabled").count()).toBe(1);
    await expect.poll(() => lastArgs(page, "set_regex_rule_enabled")).toEqual({ ruleId: "sa_national_id", enabled: false });
    const search = page.getByPlaceholder("Search id, category, description…");
    await search.fill("IBAN");
    await expect.poll(() => page.locator(".settings-rule").count()).toBe(1);
    await search.fill("   ");
    await expect.poll(() => page.locator(".settings-rule").count()).toBe(2);

    const setYaml = (yaml: string) =>
      page.evaluate(
        (y) => void ((window as unknown as { __standin: { state: Record<string, unknown> } }).__standin.state.yaml = y),
        yaml,
      );
    await setYaml("ن".repeat(131072)); // 131,072 letters, 262,144 bytes
    await page.getByRole("button", { name: "Import custom" }).click();
    await expect.poll(() => info(page)).toBe("Imported custom rules (3 in custom.yaml).");
    expect((await lastArgs(page, "import_regex_custom_rules"))!.replace).toBe(false);
    await setYaml("ن".repeat(131072) + "a");
    await page.getByRole("button", { name: "Import custom" }).click();
    await expect
      .poll(() => error(page))
      .toBe("Custom rules file is too large (max 256 KB). Split or simplify the YAML and try again.");
    await expect.poll(() => calls(page, "import_regex_custom_rules")).toHaveLength(1);

    await page.getByRole("button", { name: "Export YAML" }).click();
    await expect.poll(() => info(page)).toBe("Exported merged rules.");
    await expect
      .poll(() => lastArgs(page, "plugin:fs|write_text_file"))
      .toEqual({ path: "/home/u/ORVEK-regex-rules.yaml", contents: "rules: []\n" });
    await shot(page, "settings-regex");
    await page.context().close();
  });

  it("span model: a failed model is reloaded once on opening; a known custom label is not added twice", async () => {
    const section = {
      enabled: true,
      model: "gliner-multi",
      batch_size: 8,
      confidence_threshold: 0.5,
      device: "cpu",
      labels: ["شخص", "custom-x"],
    };
    const page = await openSettings("gliner", {
      responses: { get_gliner_config: { result: section }, gliner_reload_model: { result: { success: true, data: {} } } },
      handlers: {
        gliner_info: `(a, S) => ({ success: true, data: { state: S.calls.some((c) => c.cmd === "gliner_reload_model") ? "READY" : "FAILED", device: "cpu" } })`,
        set_gliner_config: `(a) => ({ enabled: a.enabled, model: a.model, batch_size: a.batchSize, confidence_threshold: a.confidenceThreshold, device: a.device, labels: a.labels })`,
      },
    });
    await expect.poll(() => info(page)).toBe("Model reloaded.");
    // The reload's answer line is in view, at 1280 x 800 and in the smallest window.
    for (const [width, height] of [
      [1280, 800],
      [720, 520],
    ]) {
      await page.setViewportSize({ width, height });
      await expect
        .poll(() =>
          page.locator(".settings-info").evaluate((e) => {
            const r = e.getBoundingClientRect();
            return r.top >= 0 && r.bottom <= window.innerHeight;
          }),
        )
        .toBe(true);
    }
    await expect.poll(() => calls(page, "gliner_reload_model")).toHaveLength(1);
    await expect.poll(() => page.locator('[data-value="state"]').textContent()).toBe("Ready");
    const custom = page.getByPlaceholder("Custom label");
    await custom.fill("custom-x");
    await custom.press("Enter");
    await expect.poll(() => custom.inputValue()).toBe("");
    await custom.fill("new-label");
    await page.getByRole("button", { name: "Add", exact: true }).click();
    await page.getByLabel("Batch size").fill("0");
    await save(page);
    await expect.poll(() => info(page)).toBe("GLiNER settings saved.");
    await expectSent(page, "set_gliner_config", {
      enabled: true,
      model: "gliner-multi",
      batchSize: 1,
      confidenceThreshold: 0.5,
      device: "cpu",
      labels: ["شخص", "custom-x", "new-label"],
    });
    await page.context().close();
  });

  it.each([
    ["switched off", false, `() => ({ success: true, data: { models: [] } })`, `() => ({ success: true, data: {} })`],
    [
      "download damaged",
      true,
      `() => ({ success: true, data: { models: [{ name: "slm", state: "FAILED", detail: " SHA256 mismatch " }] } })`,
      `() => ({ success: true })`,
    ],
    [
      "model does not load",
      true,
      `() => ({ success: true, data: { models: [{ name: "slm", state: "AVAILABLE" }] } })`,
      `() => ({ success: false, error: { message: "" } })`,
    ],
  ])("language model save: %s", async (name, enable, ensure, reload) => {
    const section = SLM_SECTION;
    const page = await openSettings("slm", {
      responses: {
        get_slm_config: { result: section },
        slm_info: { result: { success: true, data: { state: "NOT_LOADED", unavailable: true, runtime: "llama-cpp" } } },
      },
      handlers: {
        ensure_models: ensure,
        slm_reload_model: reload,
        set_slm_config: `(a) => ({ enabled: a.enabled, mode: a.mode, model: a.model, temperature: a.temperature, max_tokens: a.maxTokens, batch_size: a.batchSize, skip_dense_chunks: a.skipDenseChunks, target_entities: a.targetEntities, device: "metal" })`,
      },
    });
    const box = page.getByLabel("Enable SLM (max accuracy)");
    if (enable) await box.check();
    await save(page);
    // Enabling asks first, in the page's own dialog.
    if (enable)
      await page.getByRole("dialog", { name: "Enable SLM (max accuracy)" }).getByRole("button", { name: "Confirm" }).click();
    await expect.poll(async () => await page.getByRole("button", { name: "Save", exact: true }).isEnabled()).toBe(true);
    const sets = (await calls(page, "set_slm_config")).map((c) => c.args);
    if (name === "switched off") {
      await expect.poll(() => calls(page, "ensure_models")).toEqual([]);
      await expect.poll(() => calls(page, "slm_reload_model")).toEqual([]);
      expect(sets).toHaveLength(1);
      expectWholeCopy(sets[0], "set_slm_config", {
        enabled: false,
        mode: "completion",
        model: "qwen",
        temperature: 0.1,
        maxTokens: 512,
        batchSize: 2,
        device: "cpu",
        skipDenseChunks: true,
        targetEntities: ["شخص"],
      });
      await expect.poll(() => info(page)).toBe("SLM settings saved.");
    } else if (name === "download damaged") {
      expect((await calls(page, "ensure_models"))[0].args).toEqual({ names: ["slm"] });
      expect(sets).toEqual([]);
      await expect
        .poll(() => error(page))
        .toBe("SLM model failed integrity check (SHA-256 mismatch). The file was discarded; try again.");
    } else {
      expect(sets.map((a) => a.enabled)).toEqual([true, false]);
      await expect.poll(() => info(page)).toBe("SLM settings saved.");
      await expect
        .poll(() => error(page))
        .toBe("SLM model downloaded but failed to load. Enable was reverted; try Reload after fixing the runtime.");
      await expect.poll(() => box.isChecked()).toBe(false);
    }
    await page.context().close();
  });
});
