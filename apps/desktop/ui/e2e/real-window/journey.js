// Runs inside the real ORVEK window (the window's test hook runs this as an
// async function body after the first paint) and walks the whole
// application the way a user does: start gates, settings, import of files
// and of pasted text, the pipeline of each job, review, export, demasking,
// and the project saved and opened again. Native file dialogs are answered
// from outside by answer-dialogs.sh: before each click that opens one, this
// script leaves the path to type in $HOME/journey/dialog (test plumbing, not
// a user step). Every step is recorded with what it saw; a step that cannot
// run because an earlier one failed says so.
const HOME = window.__journey?.home;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const bridge = window.__ORVEK_BRIDGE__;
const steps = [];
const facts = {};
const until = async (test, ms = 20000, what = "condition") => {
  const t = Date.now();
  for (;;) {
    const v = await test();
    if (v) return v;
    if (Date.now() - t > ms) throw new Error("timed out waiting for " + what);
    await sleep(100);
  }
};
const q = (sel, root = document) => root.querySelector(sel);
const qa = (sel, root = document) => [...root.querySelectorAll(sel)];
const text = (sel) => q(sel)?.textContent?.trim() ?? null;
const button = (label, root = document) =>
  qa("button", root).find((b) => b.textContent.trim() === label || b.getAttribute("aria-label") === label);
const click = async (labelOrSel, root = document) => {
  const el = await until(
    () => {
      const b = button(labelOrSel, root) ?? (labelOrSel.match(/^[.#[]/) ? q(labelOrSel, root) : null);
      return b && !b.disabled ? b : null;
    },
    10000,
    "an enabled " + labelOrSel,
  );
  el.scrollIntoView({ block: "center" });
  el.click();
  await sleep(50);
};
// React keeps its own copy of a field's value: set it through the native
// setter and announce it, as typing does.
const fill = (el, value) => {
  const proto =
    el instanceof HTMLTextAreaElement
      ? HTMLTextAreaElement.prototype
      : el instanceof HTMLSelectElement
        ? HTMLSelectElement.prototype
        : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, "value").set.call(el, value);
  el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
};
const shot = async (name) => {
  try {
    await window.webkit.messageHandlers.orvek_shot.postMessage(name);
  } catch {
    /* shots are optional */
  }
};
// The answer for the next native dialog; answer-dialogs.sh removes the file
// once it has typed the path.
const dialogAnswer = async (kind, path) => {
  await bridge.invoke("plugin:fs|write_text_file", { path: HOME + "/journey/dialog", contents: kind + "\n" + path + "\n" });
};
const dialogAnswered = async () => {
  for (let i = 0; i < 200; i++) {
    if (!(await bridge.invoke("plugin:fs|exists", { path: HOME + "/journey/dialog" }))) return true;
    await sleep(100);
  }
  return false;
};
// The main window itself, from outside as well (answer-dialogs.sh): its size,
// and real key presses, which move the focus as a user's keys do.
const windowRequest = async (kind, line) => {
  await bridge.invoke("plugin:fs|write_text_file", { path: HOME + "/journey/dialog", contents: kind + "\n" + line + "\n" });
  if (!(await dialogAnswered())) throw new Error("nobody answered " + kind + " " + line);
};
const press = (keys) => windowRequest("keys", keys);
const resize = async (w, h) => {
  await windowRequest("size", `${w} ${h}`);
  await until(
    () => Math.abs(window.innerWidth - w) <= 2 && Math.abs(window.innerHeight - h) <= 40,
    5000,
    `a ${w} × ${h} window`,
  ).catch(() => {
    throw new Error(`the window is ${window.innerWidth} × ${window.innerHeight}, not ${w} × ${h}`);
  });
  await sleep(300);
};
// The focused element when it is a control that takes keys (never the page body), by its name.
const FOCUSABLE = 'a[href], button, textarea, input, select, [tabindex]:not([tabindex="-1"])';
const focusedControl = () => {
  const el = document.activeElement;
  if (!el || el === document.body || !el.matches(FOCUSABLE) || el.disabled || el.getClientRects().length === 0) return null;
  return `${el.tagName.toLowerCase()}:${(el.getAttribute("aria-label") ?? el.textContent ?? "").trim().slice(0, 40)}`;
};
/** After an action: where the focus is, and where one Tab takes it; both must be controls. */
const tabAfter = async (what) => {
  await sleep(400);
  const after = focusedControl();
  await press("Tab");
  await sleep(200);
  const next = focusedControl();
  if (!next)
    throw new Error(`after ${what}, Tab left the focus on ${document.activeElement?.tagName ?? "nothing"} (it was on ${after})`);
  return { after, next };
};
const toastsSeen = [];
new MutationObserver(() => {
  for (const t of qa(".ui-toast")) {
    const s = t.textContent.trim();
    if (s && !toastsSeen.includes(s)) toastsSeen.push(s);
  }
}).observe(document.body, { childList: true, subtree: true });
const step = async (name, fn, needs = []) => {
  const missing = needs.filter((n) => !steps.find((s) => s.name === n && s.ok));
  if (missing.length) {
    steps.push({ name, ok: false, skipped: "needs " + missing.join(", ") });
    return false;
  }
  const t = Date.now();
  try {
    const detail = await fn();
    steps.push({ name, ok: true, ms: Date.now() - t, detail: detail ?? null });
    return true;
  } catch (e) {
    steps.push({
      name,
      ok: false,
      ms: Date.now() - t,
      error: String(e?.message ?? e),
      alerts: qa('[role="alert"], .ui-alert--error')
        .map((a) => a.textContent.trim())
        .slice(0, 4),
    });
    await shot("journey-fail-" + name);
    return false;
  }
};
const goHome = async () => {
  if (q(".home")) return;
  await click(".app-shell__brand");
  await until(() => q(".home"), 5000, "the home view");
};
// The built-in confirmation boxes are never used; one answered here would be counted.
let nativeConfirms = 0;
window.confirm = () => {
  nativeConfirms++;
  return true;
};

// ---- 1. start gates --------------------------------------------------------
const gate = () =>
  q(".home")
    ? "home"
    : q(".telemetry-consent")
      ? "consent"
      : q(".first-run-setup--error")
        ? "setup-error"
        : q(".first-run-setup--complete")
          ? "setup-complete"
          : q(".first-run-setup")
            ? "setup"
            : q(".ui-loading-gate")
              ? "loading"
              : null;
await step("gates", async () => {
  const seen = [gate()];
  const settled = () => {
    const g = gate();
    return g && g !== "loading" && g !== "setup" ? g : null;
  };
  let g = await until(settled, 60000, "a start gate");
  seen.push(g);
  let setupError = null;
  if (g === "consent") {
    await click(".telemetry-consent__actions .ui-btn--primary");
    g = await until(
      () => {
        const x = settled();
        return x !== "consent" ? x : null;
      },
      60000,
      "setup after consent",
    );
    seen.push(g);
  }
  if (g === "setup-error") {
    setupError = text(".first-run-setup__error");
    facts.setupStages = qa(".first-run-setup [class*='stage']")
      .map((s) => s.className + ": " + s.textContent.trim())
      .slice(0, 6);
    await shot("journey-setup-error");
    await click(".first-run-setup__actions .ui-btn:not(.ui-btn--primary)");
    // Asked in the page's own dialog.
    await click(".ui-btn--danger", await until(() => q(".ui-dialog"), 5000, "the confirmation"));
    g = await until(() => (gate() === "home" ? "home" : null), 10000, "home");
    facts.homeStatus = text(".home-visual__status-title");
    seen.push(g);
  }
  if (g === "setup-complete") {
    await click(".first-run-setup .ui-btn--primary");
    g = await until(() => (gate() === "home" ? "home" : null), 10000, "home");
    seen.push(g);
  }
  if (g !== "home") throw new Error("stopped at " + g);
  return { seen, setupError, lang: document.documentElement.lang };
});

// ---- 2. settings: English, a theme and a masking default, saved ------------
await step(
  "settings-language",
  async () => {
    const header = q(".app-shell__header");
    await click(button("Settings", header) ? "Settings" : "الإعدادات", header);
    await until(() => q(".settings-index"), 5000, "the settings index");
    await click('.settings-index__item[data-item="appearance"]');
    const en = await until(() => q('input[type="radio"][value="en"]'), 5000, "the language choice");
    en.click();
    await until(() => document.documentElement.lang === "en", 5000, "English");
    return { lang: document.documentElement.lang, dir: document.documentElement.dir };
  },
  ["gates"],
);
await step(
  "settings-appearance-save",
  async () => {
    q('input[type="radio"][name="theme"][value="dark"]').click();
    await click("Save");
    const info = await until(() => text(".settings-info") || text(".settings-error"), 10000, "the save answer");
    if (!q(".settings-info")) throw new Error(info);
    await shot("journey-settings-appearance");
    return info;
  },
  ["settings-language"],
);
await step(
  "settings-masking-save",
  async () => {
    await click("Back");
    await click('.settings-index__item[data-item="masking"]');
    const strategy = await until(
      () =>
        qa("label")
          .find((l) => l.textContent.trim().startsWith("Default strategy"))
          ?.querySelector("select") ?? q(".settings-page select"),
      5000,
      "the strategy field",
    );
    await until(() => !q(".settings-error") || text(".settings-error") === "", 3000, "the masking settings").catch(() => {
      throw new Error(text(".settings-error"));
    });
    fill(strategy, "placeholder");
    await click("Save");
    const info = await until(() => text(".settings-info") || text(".settings-error"), 10000, "the save answer");
    if (!q(".settings-info")) throw new Error(info);
    return info;
  },
  ["settings-language"],
);

// ---- 3. import: two files through the native dialog, then pasted text ------
const jobRows = () =>
  qa(".job-queue > li, .job-queue__item")
    .filter((r, i, all) => all.indexOf(r) === i)
    .map((r) => ({
      name: q(".job-queue__name", r)?.textContent.trim(),
      meta: q(".job-queue__meta", r)?.textContent.trim(),
      cls: r.className,
    }));
const watchJobs = async (names, ms) => {
  // Records every status line each job shows until none is busy.
  const timeline = {};
  const t = Date.now();
  for (;;) {
    for (const r of jobRows()) {
      const list = (timeline[r.name] ??= []);
      const status = (r.meta ?? "").replace(/ · \d+%$/, "");
      if (list.at(-1) !== status) list.push(status);
    }
    const stages = qa(".import-progress__detail .pipeline-card__stage").map((e) => e.getAttribute("data-state"));
    if (stages.length) facts.lastStages = stages;
    const rows = jobRows();
    const done = names.every((n) => rows.some((r) => r.name?.includes(n) && /--(ready|failed|warn)/.test(r.cls)));
    if (done) return timeline;
    if (Date.now() - t > ms) throw new Error("jobs still busy: " + JSON.stringify(rows));
    await sleep(50);
  }
};
await step(
  "import-files",
  async () => {
    await goHome();
    await click(".home__import");
    await until(() => q(".import-view--add"), 5000, "the import view");
    for (const f of ["contract.txt", "lease.docx"]) {
      await dialogAnswer("open", HOME + "/docs/" + f);
      await click("Browse File");
      if (!(await dialogAnswered())) throw new Error("no file dialog came up for " + f);
      await until(() => qa(".import-staged__name").some((n) => n.textContent.trim() === f), 10000, f + " staged").catch(() => {
        throw new Error(f + " not staged; alerts: " + JSON.stringify([text(".import-view__error"), ...toastsSeen]));
      });
    }
    const staged = qa(".import-staged__name").map((n) => n.textContent.trim());
    await shot("journey-import-staged");
    await click(".import-continue");
    await until(() => q(".import-view--detect"), 10000, "the detect view");
    const timeline = await watchJobs(["contract.txt", "lease.docx"], 60000);
    await shot("journey-import-done");
    return { staged, timeline, rows: jobRows(), summary: text(".import-progress__summary") };
  },
  ["gates"],
);
const jobsOk = () =>
  jobRows()
    .filter((r) => /--(ready|warn)/.test(r.cls))
    .map((r) => r.name);
await step(
  "import-files-detected",
  async () => {
    const ready = jobsOk();
    if (ready.length < 2)
      throw new Error(
        "jobs not ready: " + JSON.stringify(jobRows()) + " " + JSON.stringify(qa(".import-job__error").map((e) => e.textContent)),
      );
    return ready;
  },
  ["import-files"],
);
await step(
  "import-paste",
  async () => {
    await click("Back").catch(() => undefined);
    await goHome();
    await click(".home__import");
    await click(".import-input__mode--paste");
    fill(await until(() => q(".import-paste"), 5000, "the paste box"), window.__journey.pasted);
    await click(".import-continue");
    const timeline = await watchJobs(["ORVEK-paste-"], 60000);
    const row = jobRows().find((r) => r.name?.startsWith("ORVEK-paste-"));
    window.__journeyPasteName = row?.name;
    if (!row || !/--(ready|warn)/.test(row.cls))
      throw new Error(
        "pasted job: " + JSON.stringify(row) + " " + JSON.stringify(qa(".import-job__error").map((e) => e.textContent)),
      );
    return { timeline: Object.fromEntries(Object.entries(timeline).filter(([k]) => k.startsWith("ORVEK-paste-"))), row };
  },
  ["gates"],
);

// ---- 4. review, export TXT and DOCX ------------------------------------------
const selectJob = async (name) => {
  const detect = q('.step-rail__step[data-step="detect"] button:not([disabled])');
  if (!q(".import-view--detect") && detect) {
    detect.click();
    await until(() => q(".import-view--detect"), 5000, "the detect view");
  }
  const item = await until(
    () => qa(".job-queue__item").find((r) => q(".job-queue__name", r)?.textContent.trim() === name),
    5000,
    name + " in the list",
  );
  q(".job-queue__row", item).click();
  await sleep(200);
};
await step(
  "import-scan",
  async () => {
    const scan = window.__journey.scan;
    if (!scan) throw new Error("skipped: no recognition networks here");
    const add = button("Add another document");
    if (add) add.click();
    else {
      await goHome();
      await click(".home__import");
    }
    await until(() => q(".import-view--add"), 5000, "the import view");
    await click(".import-input__mode--upload");
    await dialogAnswer("open", HOME + "/docs/" + scan);
    await click("Browse File");
    if (!(await dialogAnswered())) throw new Error("no file dialog came up for " + scan);
    await until(() => qa(".import-staged__name").some((n) => n.textContent.trim() === scan), 10000, scan + " staged");
    await click(".import-continue");
    const timeline = await watchJobs([scan], 60000);
    const row = jobRows().find((r) => r.name === scan);
    await shot("journey-import-scan");
    if (!row || !/--(ready|warn)/.test(row.cls))
      throw new Error(
        "scanned job: " + JSON.stringify(row) + " " + JSON.stringify(qa(".import-job__error").map((e) => e.textContent)),
      );
    await selectJob(scan);
    await click(".import-actions__review");
    await until(() => q(".review-view"), 10000, "the review view");
    const found = qa(".review-entity, .review-list li").map((e) => e.textContent.trim());
    const page = text(".review-viewer .review-page, .review-viewer__page-text, .review-viewer pre") ?? null;
    if (!found.some((f) => f.includes("0551234567")))
      throw new Error("the phone number was not read from the scan: " + JSON.stringify({ found, page }));
    return { timeline: timeline[scan], found };
  },
  ["gates"],
);

await step(
  "review",
  async () => {
    await selectJob("contract.txt");
    await click(".import-actions__review");
    await until(() => q(".review-view"), 10000, "the review view");
    const before = text(".review-progress span");
    const entities = qa(".review-entity, .review-list li")
      .map((e) => e.textContent.trim())
      .slice(0, 12);
    await click("Accept all pending");
    const after = await until(
      () => (/complete/i.test(text(".review-progress span") ?? "") ? text(".review-progress span") : null),
      5000,
      "every entity decided",
    );
    await shot("journey-review");
    return { before, after, entities };
  },
  ["import-files-detected"],
);
const exportAs = async (format, path) => {
  const select = await until(() => q(".export-actions select"), 5000, "the format choice");
  fill(select, format);
  await dialogAnswer("save", path);
  await click(".export-actions .ui-btn--primary");
  if (!(await dialogAnswered()))
    throw new Error("no save dialog for " + format + "; " + JSON.stringify(qa(".export-error").map((e) => e.textContent)));
  await until(
    () => toastsSeen.some((t) => /saved|exported/i.test(t)) || qa(".export-error").length > 0 || q(".ui-dialog"),
    20000,
    "the export's answer",
  );
  await sleep(300);
  const errors = qa(".export-error").map((e) => e.textContent.trim());
  const preview = q(".ui-dialog pre")?.textContent ?? null;
  if (q(".ui-dialog")) await click("Close", q(".ui-dialog"));
  if (errors.length) throw new Error(errors.join(" | "));
  return { preview, toasts: toastsSeen.slice(-2) };
};
await step(
  "export-txt",
  async () => {
    await click("Continue to export");
    await until(() => q(".export-view"), 5000, "the export view");
    const r = await exportAs("txt", HOME + "/out/contract.masked.txt");
    await shot("journey-export");
    return r;
  },
  ["review"],
);
await step("export-docx", async () => exportAs("docx", HOME + "/out/contract.masked.docx"), ["review"]);

// ---- 5. demask ---------------------------------------------------------------
await step(
  "demask-text",
  async () => {
    await click("Demask", q(".app-shell__header"));
    await until(() => q(".demask-view"), 5000, "the demask view");
    const masked = await bridge.invoke("plugin:fs|read_text_file", { path: HOME + "/out/contract.masked.txt" });
    const source = q(".demask-source select");
    const option = source && [...source.options].find((o) => o.textContent.startsWith("contract.txt"));
    if (option) fill(source, option.value);
    await sleep(100);
    await click('.demask-tabs [role="tab"]:last-child');
    fill(await until(() => q(".demask-text textarea"), 5000, "the masked text box"), masked);
    await click(".demask-actionbar .ui-btn--primary");
    await click(".ui-btn--danger", await until(() => q(".ui-dialog"), 5000, "the confirmation"));
    const restored = await until(() => q(".demask-result textarea")?.value || text(".demask-error"), 15000, "restored text");
    await shot("journey-demask");
    if (q(".demask-error")) throw new Error(text(".demask-error"));
    return { strategy: text(".demask-strategy"), restored };
  },
  ["export-txt"],
);

// ---- 5b. the same file imported again: a new job, the first one untouched --
const chipOf = (name) => {
  const item = qa(".job-queue__item").find((r) => q(".job-queue__name", r)?.textContent.trim() === name);
  return item ? (q(".review-chip", item)?.textContent.trim() ?? "") : null;
};
await step(
  "reimport-keeps-decisions",
  async () => {
    await goHome();
    await click(".home__import");
    await until(() => q(".import-view--add"), 5000, "the import view");
    await selectJob("contract.txt");
    const before = chipOf("contract.txt");
    if (!before || !/^0 pending/.test(before)) throw new Error("the reviewed job shows " + JSON.stringify(before));
    await click("Add another document");
    await until(() => q(".import-view--add"), 5000, "the import view");
    await click(".import-input__mode--upload");
    await dialogAnswer("open", HOME + "/docs/contract.txt");
    await click("Browse File");
    if (!(await dialogAnswered())) throw new Error("no file dialog came up for contract.txt");
    await until(
      () => qa(".import-staged__name").some((n) => n.textContent.trim() === "contract.txt"),
      10000,
      "contract.txt staged",
    );
    await click(".import-continue");
    await watchJobs(["contract.txt (2)"], 60000);
    const names = jobRows().map((r) => r.name);
    const after = chipOf("contract.txt");
    const fresh = chipOf("contract.txt (2)");
    await shot("journey-reimport");
    if (!names.includes("contract.txt (2)") || !names.includes("contract.txt")) throw new Error("rows: " + JSON.stringify(names));
    if (after !== before) throw new Error("the first job's review changed: " + before + " -> " + after);
    if (!/^[1-9]\d* pending · 0 accepted$/.test(fresh ?? "")) throw new Error("the new job's review: " + fresh);
    return { before, after, fresh, names };
  },
  ["demask-text"],
);

// ---- 5c. the focus stays on a control when its own is disabled or removed:
// Tab goes on from there ------------------------------------------------------
await step(
  "focus-kept",
  async () => {
    const seen = {};
    // Appearance "Save": the button is busy while the settings are written.
    const header = q(".app-shell__header");
    await click("Settings", header);
    await click('.settings-index__item[data-item="appearance"]');
    const save = await until(() => button("Save"), 5000, "the Save button");
    save.focus();
    await press("Return");
    await until(() => text(".settings-info") || text(".settings-error"), 10000, "the save answer");
    seen.appearanceSave = await tabAfter("Appearance Save");
    // "Accept all" is disabled once nothing is pending; "Add" goes with its form.
    await goHome();
    await click(".home__import");
    await selectJob("contract.txt (2)");
    await click(".import-actions__review");
    await until(() => q(".review-view") && q(".review-row.is-selected"), 10000, "the review view");
    (await until(() => button("Accept all pending"), 5000, "Accept all")).focus();
    await press("Return");
    await until(() => /complete/i.test(text(".review-progress span") ?? ""), 10000, "every entity decided");
    seen.acceptAll = await tabAfter("Accept all");
    await click("Add entity");
    const field = await until(() => q(".review-add input"), 5000, "the add form");
    const word = (text(".review-page") ?? "").match(/[A-Za-z\u0600-\u06ff]{4,}/)?.[0];
    if (!word) throw new Error("no word on the page to add");
    fill(field, word);
    (await until(() => button("Add", q(".review-add")), 5000, "the Add button")).focus();
    await press("Return");
    await until(() => !q(".review-add"), 5000, "the add form closed");
    seen.add = await tabAfter("Add");
    // Escape on the masked preview: the focus goes back to the button that opened it.
    await click("Continue to export");
    await until(() => q(".export-view"), 5000, "the export view");
    const open = await until(() => button("Preview masked text"), 5000, "the preview button");
    open.focus();
    await press("Return");
    await until(() => q(".ui-dialog pre"), 20000, "the masked preview");
    await press("Escape");
    await until(() => !q(".ui-dialog"), 5000, "the preview closed");
    seen.previewEscape = await tabAfter("Escape on the masked preview");
    await shot("journey-focus-kept");
    return seen;
  },
  ["reimport-keeps-decisions"],
);

// ---- 6. project saved, the list cleared by a fresh open, project reopened ----
// Saved with whatever jobs the list holds (a failed job is saved too), so
// the native save and open dialogs are used even when detection could not run.
await step(
  "project-save",
  async () => {
    await goHome();
    await click(".home__import");
    await until(() => q(".project-panel"), 5000, "the project panel");
    const detect = q('.step-rail__step[data-step="detect"] button:not([disabled])');
    if (detect) {
      detect.click();
      await until(() => q(".import-view--detect"), 5000, "the detect view");
    }
    const jobs = jobRows().map((r) => r.name);
    if (jobs.length === 0) throw new Error("needs a job in the list");
    const seenBefore = toastsSeen.length;
    await dialogAnswer("save", HOME + "/out/journey.ORVEK.json");
    await click("Save project", q(".project-panel"));
    await click("Confirm", await until(() => q(".ui-dialog"), 5000, "the confirmation"));
    if (!(await dialogAnswered())) throw new Error("no save dialog for the project");
    const t = await until(
      () => {
        const fresh = toastsSeen.slice(seenBefore);
        return fresh.find((x) => x.startsWith("Saved")) ?? fresh.find((x) => /could not|failed/i.test(x));
      },
      10000,
      "the save toast",
    );
    if (!t.startsWith("Saved")) throw new Error(t);
    return { toast: t, jobs, rail: text(".step-rail__project") };
  },
  ["gates"],
);
await step(
  "project-open",
  async () => {
    // The list emptied first, so the jobs seen after the open come from the file.
    for (let n = jobRows().length; n > 0; n--) {
      await click("Remove", q(".job-queue__item"));
      await click(".ui-btn--danger", await until(() => q(".ui-dialog"), 5000, "the remove confirmation"));
      await until(() => jobRows().length < n, 5000, "the job removed");
    }
    const before = jobRows().map((r) => r.name);
    const seenBefore = toastsSeen.length;
    await dialogAnswer("open", HOME + "/out/journey.ORVEK.json");
    await click("Open project", q(".project-panel"));
    if (!(await dialogAnswered())) throw new Error("no open dialog for the project");
    const t = await until(
      () => {
        const fresh = toastsSeen.slice(seenBefore);
        return fresh.find((x) => /^Opened/.test(x)) ?? fresh[0];
      },
      10000,
      "the open toast",
    );
    await sleep(300);
    // A project without findings opens on the add step: its jobs are one step on.
    const detect = q('.step-rail__step[data-step="detect"] button:not([disabled])');
    if (!q(".import-view--detect") && detect) {
      detect.click();
      await until(() => q(".import-view--detect"), 5000, "the detect view");
    }
    await shot("journey-project-open");
    if (!/^Opened/.test(t)) throw new Error(t);
    return { toast: t, before, after: jobRows().map((r) => r.name), rail: text(".step-rail__project") };
  },
  ["project-save"],
);

// ---- 6b. a document with 50,000 findings: detection stops there and says
// so, the review opens and decides them all, the export masks them ----------
// Each phase's time is kept in the facts as it ends, so a slow run shows where.
facts.large = {};
const elapsed = async (name, fn) => {
  const t = performance.now();
  await fn();
  facts.large[name] = Math.round(performance.now() - t);
  await bridge
    .invoke("plugin:fs|write_text_file", { path: HOME + "/journey/large.json", contents: JSON.stringify(facts.large) })
    .catch(() => undefined);
  return facts.large[name];
};
await step(
  "large-document",
  async () => {
    await goHome();
    await click(".home__import");
    await until(() => q(".import-view--add"), 5000, "the import view");
    await dialogAnswer("open", HOME + "/docs/big.txt");
    await click("Browse File");
    if (!(await dialogAnswered())) throw new Error("no file dialog came up for big.txt");
    await until(() => qa(".import-staged__name").some((n) => n.textContent.trim() === "big.txt"), 10000, "big.txt staged");
    const detectMs = await elapsed("detect", async () => {
      await click(".import-continue");
      await until(() => q(".import-view--detect"), 10000, "the detect view");
      await watchJobs(["big.txt"], 150000);
    });
    await elapsed("select", () => selectJob("big.txt"));
    const capped = text(".import-job__capped");
    if (!capped || !capped.includes("50,000")) throw new Error("the job does not say detection stopped: " + capped);
    const openMs = await elapsed("open", async () => {
      await click(".import-actions__review");
      await until(() => q(".review-view") && q(".review-row.is-selected"), 30000, "the review of 50,000 findings");
    });
    const before = text(".review-progress span");
    const acceptMs = await elapsed("accept", async () => {
      await click("Accept all pending");
      await until(() => /complete/i.test(text(".review-progress span") ?? ""), 30000, "every finding accepted");
    });
    const rows = qa(".review-row").length;
    const marks = qa(".review-page .review-mark").length;
    await shot("journey-large-review");
    await click("Continue to export");
    await until(() => q(".export-view"), 10000, "the export view");
    const select = await until(() => q(".export-actions select"), 5000, "the format choice");
    fill(select, "txt");
    const out = HOME + "/out/big.masked.txt";
    const exportMs = await elapsed("export", async () => {
      await dialogAnswer("save", out);
      await click(".export-actions .ui-btn--primary");
      if (!(await dialogAnswered())) throw new Error("no save dialog for the large export: " + text(".export-error"));
      await until(
        async () => (await bridge.invoke("plugin:fs|exists", { path: out })) || qa(".export-error").length > 0,
        60000,
        "the large export written",
      );
      await until(() => q(".ui-dialog pre") || qa(".export-error").length > 0, 30000, "the masked preview");
    });
    const errors = qa(".export-error").map((e) => e.textContent.trim());
    if (q(".ui-dialog")) await click("Close", q(".ui-dialog"));
    if (errors.length) throw new Error(errors.join(" | "));
    return { capped, before, rows, marks, detectMs, openMs, acceptMs, exportMs };
  },
  ["project-open"],
);

// ---- 7. Arabic on every screen: no English sentence of the catalogue or the
// desktop side, and review's decision bar in view --------------------------
const hook = window.__ORVEK_TEST__;
// English fragments of two or more words (placeholders cut out) that the
// Arabic catalogue does not hold itself: product names, values, codes and
// status words are single words or shared by both catalogues.
const englishFragments = () => {
  const { ar, en } = hook.catalogues();
  const arabicText = Object.values(ar).join("\n");
  const out = new Set();
  for (const [key, english] of Object.entries(en)) {
    if (ar[key] === english) continue;
    for (const part of english.split(/\{[A-Za-z0-9_]+\}/)) {
      const f = part.trim().replace(/^[^A-Za-z]+|[^A-Za-z.!?…)]+$/g, "");
      if ((f.match(/[A-Za-z]{2,}/g) ?? []).length >= 2 && !arabicText.includes(f)) out.add(f);
    }
  }
  for (const t of hook.desktopEnglish()) out.add(t);
  return [...out];
};
const visibleText = () => {
  const parts = [document.body.innerText];
  for (const el of qa("[title], [placeholder], [aria-label]")) {
    for (const a of ["title", "placeholder", "aria-label"]) if (el.getAttribute(a)) parts.push(el.getAttribute(a));
  }
  for (const el of qa("input, textarea")) if (el.type !== "password") parts.push(el.value ?? "");
  return parts.join("\n");
};
const inView = (el) => {
  const r = el?.getBoundingClientRect();
  return Boolean(r) && r.width > 0 && r.top >= 0 && r.bottom <= window.innerHeight && r.left >= 0 && r.right <= window.innerWidth;
};
await step(
  "arabic-screens",
  async () => {
    if (!hook) throw new Error("the page has no test hook");
    const header = q(".app-shell__header");
    await click(button("Settings", header) ? "Settings" : "الإعدادات", header);
    await until(() => q(".settings-index"), 5000, "the settings index");
    // A toast still on screen and the appearance page's success line, both
    // shown in English, must read in Arabic once the language is switched.
    await click('.settings-index__item[data-item="privacy"]');
    await click("Save");
    await until(() => toastsSeen.includes("Privacy settings saved."), 5000, "the privacy toast");
    await click("Back");
    await until(() => q(".settings-index"), 5000, "the settings index");
    await click('.settings-index__item[data-item="appearance"]');
    await click("Save");
    await until(() => text(".settings-info") === "Appearance saved.", 5000, "the appearance success line");
    (await until(() => q('input[type="radio"][value="ar"]'), 5000, "the language choice")).click();
    await until(() => document.documentElement.lang === "ar", 5000, "Arabic");
    const switched = { toasts: qa(".ui-toast").map((t) => t.textContent.trim()), line: text(".settings-info") };
    if (switched.line !== "تم حفظ المظهر." || !switched.toasts.includes("تم حفظ إعدادات الخصوصية."))
      throw new Error("after the switch to Arabic: " + JSON.stringify(switched));
    const fragments = englishFragments();
    const seen = {};
    const look = async (name) => {
      await sleep(300);
      const body = visibleText();
      const found = fragments.filter((f) => body.includes(f));
      if (found.length) seen[name] = found;
      await shot("journey-ar-" + name);
    };
    await look("appearance");
    for (const item of ["privacy", "ocr", "masking", "regex", "gliner", "slm", "fusion", "chunking"]) {
      await click("رجوع");
      await until(() => q(".settings-index"), 5000, "the settings index");
      if (item === "privacy") await look("settings-index");
      if (!q(`.settings-index__item[data-item="${item}"]`)) q(".settings-index__group-title")?.click();
      await click(`.settings-index__item[data-item="${item}"]`);
      await sleep(500);
      await look("settings-" + item);
    }
    await goHome();
    await look("home");
    await click(".home__import");
    await until(() => q(".import-view--add"), 5000, "the import view");
    await look("import");
    await selectJob("contract.txt");
    await look("detect");
    await click(".import-actions__review");
    await until(() => q(".review-view"), 10000, "the review view");
    await look("review");
    const bar = q(".review-decision");
    const barInView = inView(bar);
    const barRect = bar ? JSON.stringify(bar.getBoundingClientRect()) : null;
    await click('.step-rail__step[data-step="export"] button');
    await until(() => q(".export-view"), 5000, "the export view");
    await look("export");
    await click("استعادة", q(".app-shell__header"));
    await until(() => q(".demask-view"), 5000, "the demask view");
    await look("demask");
    if (Object.keys(seen).length) throw new Error("English on Arabic screens: " + JSON.stringify(seen));
    return {
      screens: 16,
      fragments: fragments.length,
      barInView,
      barRect,
      size: [window.innerWidth, window.innerHeight],
      switched,
    };
  },
  ["review"],
);
await step(
  "review-bar-in-view",
  async () => {
    const d = steps.find((x) => x.name === "arabic-screens")?.detail;
    if (!d?.barInView) throw new Error("the Accept/Reject bar is out of view at " + JSON.stringify(d?.size) + ": " + d?.barRect);
    return d.size;
  },
  ["arabic-screens"],
);

// ---- 7b. the review in the smallest windows, Arabic and English: every
// control in view, and the decision bar's buttons take their own clicks ------
/** The review's controls out of the window or under another element. */
const blockedControls = () =>
  qa(
    ".review-toolbar button, .review-viewer__bar button, .review-panel__tools > *:not(.review-panel__hint), .review-decision button",
  ).flatMap((el) => {
    const r = el.getBoundingClientRect();
    const name = el.getAttribute("aria-label") ?? el.textContent.trim();
    if (r.width === 0 || r.top < 0 || r.left < 0 || r.bottom > window.innerHeight || r.right > window.innerWidth)
      return [`${name}: out of the window`];
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return hit && (hit === el || el.contains(hit)) ? [] : [`${name}: under ${hit?.textContent?.trim().slice(0, 30)}`];
  });
const switchLanguage = async (lang) => {
  const header = q(".app-shell__header");
  await click(button("Settings", header) ? "Settings" : "الإعدادات", header);
  await click('.settings-index__item[data-item="appearance"]');
  (await until(() => q(`input[type="radio"][value="${lang}"]`), 5000, "the language choice")).click();
  await until(() => document.documentElement.lang === lang, 5000, lang);
};
await step(
  "small-window-review",
  async () => {
    const seen = [];
    for (const lang of ["ar", "en"]) {
      if (document.documentElement.lang !== lang) await switchLanguage(lang);
      for (const [w, h] of [
        [720, 520],
        [800, 600],
      ]) {
        await resize(w, h);
        await goHome();
        await click(".home__import");
        await selectJob("contract.txt");
        await click(".import-actions__review");
        await until(() => q(".review-view") && q(".review-row.is-selected"), 10000, "the review view");
        // The opening toast leaves first: what lies under it for four seconds is not the layout.
        await until(() => !q(".ui-toast"), 6000, "no toast").catch(() => undefined);
        await sleep(300);
        await shot(`journey-small-${lang}-${w}`);
        const blocked = blockedControls();
        if (blocked.length) throw new Error(`${lang} at ${w} × ${h}: ${blocked.join("; ")}`);
        // Each button of the decision bar, clicked where it is drawn: Next, Previous, Reject, Accept.
        const bar = () => qa(".review-decision button");
        const hitAt = (el) => {
          const r = el.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return hit?.closest("button");
        };
        const selectedText = () => text(".review-row.is-selected .review-row__text");
        const badge = () => q(".review-detail .review-badge")?.className ?? "";
        const first = selectedText();
        hitAt(bar()[3]).click();
        await until(() => selectedText() !== first, 3000, "Next");
        hitAt(bar()[0]).click();
        await until(() => selectedText() === first, 3000, "Previous");
        hitAt(bar()[2]).click();
        await until(() => /--rejected/.test(badge()), 3000, "Reject");
        hitAt(bar()[1]).click();
        await until(() => /--accepted/.test(badge()), 3000, "Accept");
        if (q(".ui-dialog")) throw new Error("a click on the decision bar opened a dialog");
        seen.push({ lang, size: [window.innerWidth, window.innerHeight] });
      }
    }
    await resize(1280, 800);
    return seen;
  },
  ["review"],
);

// ---- 8. clearing local data removes the pasted text's file -----------------
await step(
  "clear-local-data",
  async () => {
    const dir = await bridge.invoke("plugin:path|resolve_directory", { directory: "temp" });
    const listed = await bridge.invoke("plugin:fs|read_dir", { path: dir }).catch(() => null);
    const pasteName = window.__journeyPasteName;
    if (!pasteName) throw new Error("no pasted job was made");
    const path = dir.replace(/\/$/, "") + "/" + pasteName;
    if (!(await bridge.invoke("plugin:fs|exists", { path })))
      throw new Error("the paste file was not there before: " + path + " " + JSON.stringify(listed));
    const header = q(".app-shell__header");
    await click(button("Settings", header) ? "Settings" : "الإعدادات", header);
    await until(() => q(".settings-index"), 5000, "the settings index");
    await click('.settings-index__item[data-item="privacy"]');
    await click(".ui-btn--danger");
    await click(".ui-btn--danger", await until(() => q(".ui-dialog"), 5000, "the clear confirmation"));
    await sleep(500);
    const still = await bridge.invoke("plugin:fs|exists", { path });
    if (still) throw new Error("the paste file is still there: " + path);
    return { path, toasts: toastsSeen.slice(-1) };
  },
  ["import-paste"],
);

// What the engine says of its models at the end (for the report, not judged).
facts.modelsStatus = await bridge.invoke("python_status", {}).then(
  (st) => ({
    running: st?.running,
    models: (st?.models ?? []).map((m) => m.name + ":" + m.state + (m.detail ? " (" + String(m.detail).slice(0, 120) + ")" : "")),
  }),
  (e) => String(e?.message ?? e),
);
await sleep(200);
facts.nativeConfirms = nativeConfirms;
return { steps, facts, toasts: toastsSeen };
