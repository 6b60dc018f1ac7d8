// The page side of the window benchmark (bench_window.sh runs it as the
// window's test script, an async function body after the first paint). It
// works the way a user does, in English, and times each step in the page:
//   write   the page writing an export's bytes, as this build's page does it
//           (the Base64 text of the answer handed on; an older page decoded
//           it and sent an array of numbers, which is used when the shell
//           refuses the text), and reading them back;
//   export  50,000 phone numbers found, all accepted, exported to TXT: the
//           time of each step and the longest stall of the page in it
//           (detection with its results shown, the review opened, every
//           finding accepted, the export around its save dialog);
//   save, open, review  the project of that job saved, opened again (each
//           from the path chosen in the native dialog to the toast), and its
//           review opened;
//   openings  the project opened and its review shown four times in a row,
//           with the web process's memory after each while idle (what one
//           review leaves behind adds up here).
// Memory comes from probe.sh: each mark gives the window's and the web
// process's resident memory and their peaks since the mark before.
// Native dialogs are answered by the real window's dialog helper from the
// path left in $HOME/bench/dialog. The result is one JSON value.
const B = window.__bench;
const bridge = window.__ORVEK_BRIDGE__;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const out = { build: B.build, steps: {}, errors: [] };

const until = async (test, ms, what) => {
  const t = Date.now();
  for (;;) {
    const v = await test();
    if (v) return v;
    if (Date.now() - t > ms) throw new Error("timed out waiting for " + what);
    await sleep(50);
  }
};
const q = (sel, root = document) => root.querySelector(sel);
const qa = (sel, root = document) => [...root.querySelectorAll(sel)];
const byText = (label, root = document) =>
  qa("button", root).find(
    (b) =>
      b.textContent.trim() === label || b.getAttribute("aria-label") === label,
  );
const click = async (labelOrSel, root = document) => {
  const el = await until(
    () => {
      const b =
        byText(labelOrSel, root) ??
        (/^[.#[]/.test(labelOrSel) ? q(labelOrSel, root) : null);
      return b && !b.disabled ? b : null;
    },
    60000,
    "an enabled " + labelOrSel,
  );
  el.scrollIntoView({ block: "center" });
  el.click();
};
const choose = (select, value) => {
  Object.getOwnPropertyDescriptor(
    HTMLSelectElement.prototype,
    "value",
  ).set.call(select, value);
  select.dispatchEvent(new Event("change", { bubbles: true }));
};
const exists = (path) => bridge.invoke("plugin:fs|exists", { path });
const ask = async (file, line, name) => {
  await bridge.invoke("plugin:fs|write_text_file", {
    path: file,
    contents: line + "\n",
  });
  const answer = `${file}.${name}.json`;
  await until(() => exists(answer), 30000, "the answer to " + line);
  return JSON.parse(
    await bridge.invoke("plugin:fs|read_text_file", { path: answer }),
  );
};
let marks = 0;
let sessionPeakKb = 0;
/** Resident memory now, and the peaks since the mark before (kB). */
const mark = async () => {
  const m = await ask(B.home + "/bench/probe", "mark m" + ++marks, "m" + marks);
  sessionPeakKb = Math.max(sessionPeakKb, m.hwm);
  return m;
};
/**
 * The memory the page holds while idle: the lowest of marks a second apart
 * over 10 s (what the engine collects when idle, at a time of its own
 * choosing, is not counted as kept). A smoke run takes the first mark.
 */
const settled = async () => {
  let low = await mark();
  if (B.smoke) return low;
  for (let t = 0; t < 10; t++) {
    await sleep(1000);
    const m = await mark();
    if (m.webRss < low.webRss) low = m;
  }
  return low;
};
const stat = (path) =>
  ask(B.home + "/bench/probe", "stat s" + ++marks + " " + path, "s" + marks);
const dialog = async (kind, path) => {
  await bridge.invoke("plugin:fs|write_text_file", {
    path: B.home + "/bench/dialog",
    contents: kind + "\n" + path + "\n",
  });
};
const dialogDone = () =>
  until(
    async () => !(await exists(B.home + "/bench/dialog")),
    30000,
    "the native dialog",
  );
// Each toast once, by its element (the same words may come again).
const toasts = [];
const toastsSeen = new WeakSet();
new MutationObserver(() => {
  for (const t of qa(".ui-toast")) {
    const s = t.textContent.trim();
    if (s && !toastsSeen.has(t)) {
      toastsSeen.add(t);
      toasts.push(s);
    }
  }
}).observe(document.body, { childList: true, subtree: true });
const toast = (from, re, ms, what) =>
  until(() => toasts.slice(from).find((t) => re.test(t)), ms, what);
// Ticks of a 50 ms heartbeat: a gap between two is a time the page could not run.
const ticks = [];
setInterval(() => ticks.push(Date.now()), 50);
const longestStall = (from, to) => {
  let worst = 0;
  for (let i = 1; i < ticks.length; i++) {
    if (ticks[i] < from || ticks[i - 1] > to) continue;
    worst = Math.max(worst, ticks[i] - ticks[i - 1]);
  }
  return worst;
};
const step = async (name, fn) => {
  if (out.errors.length) return;
  try {
    out.steps[name] = await fn();
  } catch (e) {
    out.errors.push(name + ": " + String(e?.message ?? e));
  }
};

// ---- start gates, then English -----------------------------------------------
await step("gates", async () => {
  const started = Date.now();
  // A start screen's button, once it can be pressed (a screen at work disables it).
  const ready = (sel) => {
    const b = q(sel);
    return b && !b.disabled ? b : null;
  };
  for (;;) {
    if (q(".home")) break;
    if (Date.now() - started > 300000)
      throw new Error(
        "the start screens did not lead to the home view: " +
          document.body.innerText.trim().slice(0, 160),
      );
    if (q(".telemetry-consent"))
      ready(".telemetry-consent__actions .ui-btn--primary")?.click();
    else if (
      ready(
        ".first-run-setup--error .first-run-setup__actions .ui-btn:not(.ui-btn--primary)",
      )
    ) {
      await click(".first-run-setup__actions .ui-btn:not(.ui-btn--primary)");
      const box = await until(() => q(".ui-dialog"), 5000, "the confirmation");
      await click(".ui-btn--danger", box);
    } else if (q(".first-run-setup--complete"))
      ready(".first-run-setup .ui-btn--primary")?.click();
    await sleep(200);
  }
  const header = q(".app-shell__header");
  qa("button", header)
    .find((b) => /Settings|الإعدادات/.test(b.textContent))
    .click();
  await click('.settings-index__item[data-item="appearance"]');
  (
    await until(
      () => q('input[type="radio"][value="en"]'),
      5000,
      "the language choice",
    )
  ).click();
  await until(() => document.documentElement.lang === "en", 5000, "English");
  await click(".app-shell__brand");
  await until(() => q(".home"), 5000, "the home view");
  return true;
});

// ---- write: the bytes of an export --------------------------------------------
// What each page did with an answer's Base64 `content`.
const oldPageWrite = (path, content) => {
  const clean = content.replace(/\s+/g, "");
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(clean))
    throw new Error("Invalid Base64 content");
  const binary = atob(clean);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bridge.invoke("plugin:fs|write_file", {
    path,
    contents: Array.from(bytes),
  });
};
const newPageWrite = (path, content) =>
  bridge.invoke("plugin:fs|write_file", { path, contents: content });
await step("write", async () => {
  const n = B.writeMiB * 1024 * 1024;
  const bytes = new Uint8Array(n);
  let x = 2463534242;
  for (let i = 0; i < n; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    bytes[i] = x & 255;
  }
  let binary = "";
  for (let at = 0; at < n; at += 0x8000)
    binary += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
  const content = btoa(binary);
  binary = "";
  const path = B.home + "/out/write.bin";
  await sleep(500);
  const before = await mark();
  let t = performance.now();
  // As this build's page does it; a shell that refuses the Base64 text takes the older page's numbers.
  await newPageWrite(path, content).catch((e) => {
    if (!/Base64|invalid argument/i.test(String(e?.message ?? e))) throw e;
    return oldPageWrite(path, content);
  });
  const writeMs = performance.now() - t;
  const written = await mark();
  const size = (await stat(path)).size;
  if (size !== n) throw new Error(`wrote ${size} bytes of ${n}`);
  t = performance.now();
  const back = await bridge.invoke("plugin:fs|read_file", { path });
  const readMs = performance.now() - t;
  const read = await mark();
  let same = back.length === n;
  for (let i = 0; same && i < n; i += 4093) same = back[i] === bytes[i];
  if (!same) throw new Error("read back other bytes");
  return {
    bytes: n,
    writeMs: Math.round(writeMs),
    writeExtraKb: written.hwm - before.rss,
    readMs: Math.round(readMs),
    readExtraKb: read.hwm - written.rss,
  };
});

// ---- export: 50,000 findings ----------------------------------------------------
const jobRow = (name) =>
  qa(".job-queue__item").find(
    (r) => q(".job-queue__name", r)?.textContent.trim() === name,
  );
const openDetect = async () => {
  const detect = q(
    '.step-rail__step[data-step="detect"] button:not([disabled])',
  );
  if (detect && !q(".import-view--detect")) detect.click();
  await until(() => q(".import-view--detect"), 10000, "the detect view");
};
const openReview = async (name) => {
  await openDetect();
  q(
    ".job-queue__row",
    await until(() => jobRow(name), 10000, "the job " + name),
  ).click();
  await click(".import-actions__review");
  await until(
    () => q(".review-view") && q(".review-row.is-selected"),
    300000,
    "the review",
  );
};
await step("export", async () => {
  await click(".home__import");
  await until(() => q(".import-view--add"), 5000, "the import view");
  await dialog("open", B.home + "/docs/phones.txt");
  await click("Browse File");
  await dialogDone();
  await until(
    () =>
      qa(".import-staged__name").some(
        (n) => n.textContent.trim() === "phones.txt",
      ),
    10000,
    "the file staged",
  );
  let t = performance.now();
  await click(".import-continue");
  await until(() => q(".import-view--detect"), 10000, "the detect view");
  await until(
    () => /--(ready|failed|warn)/.test(jobRow("phones.txt")?.className ?? ""),
    600000,
    "detection",
  );
  const detectMs = performance.now() - t;
  // The results drawn in the detect view count with the detection.
  await sleep(1000);
  const detectStallMs = longestStall(Date.now() - detectMs - 1000, Date.now());
  t = performance.now();
  let t0 = Date.now();
  await openReview("phones.txt");
  const reviewMs = performance.now() - t;
  await sleep(500);
  const reviewStallMs = longestStall(t0, Date.now());
  // The review's progress line ("Reviewed 0 of 50000 — …"): its largest number.
  const progress = q(".review-progress span")?.textContent ?? "";
  const findings = Math.max(0, ...(progress.match(/\d+/g) ?? []).map(Number));
  t = performance.now();
  t0 = Date.now();
  await click("Accept all pending");
  await until(
    () => /complete/i.test(q(".review-progress span")?.textContent ?? ""),
    120000,
    "every finding accepted",
  );
  const acceptMs = performance.now() - t;
  await sleep(500);
  const acceptStallMs = longestStall(t0, Date.now());
  t = performance.now();
  await click("Continue to export");
  await until(() => q(".export-view"), 120000, "the export view");
  const exportViewMs = performance.now() - t;
  choose(
    await until(() => q(".export-actions select"), 5000, "the format choice"),
    "txt",
  );
  const file = B.home + "/out/phones.masked.txt";
  await dialog("save", file);
  const before = await mark();
  const clicked = Date.now();
  await click(".export-actions .ui-btn--primary");
  await dialogDone();
  await until(
    async () => (await exists(file)) || q(".export-error"),
    600000,
    "the export written",
  );
  await until(
    () => q(".ui-dialog pre") || q(".export-error"),
    600000,
    "the masked preview",
  );
  const done = Date.now();
  if (q(".export-error")) throw new Error(q(".export-error").textContent);
  await sleep(1000);
  const after = await mark();
  const written = (await stat(file)).mtime;
  await click("Close", q(".ui-dialog"));
  return {
    lines: B.lines,
    findings,
    detectMs: Math.round(detectMs),
    detectStallMs,
    reviewMs: Math.round(reviewMs),
    reviewStallMs,
    acceptMs: Math.round(acceptMs),
    acceptStallMs,
    exportViewMs: Math.round(exportViewMs),
    toFileMs: written - clicked,
    afterFileMs: done - written,
    stallAfterFileMs: longestStall(written, done + 1000),
    stallMs: longestStall(clicked, done + 1000),
    peakKb: after.hwm,
    extraKb: after.hwm - before.rss,
  };
});

// ---- project: saved, opened again, its review -------------------------------------
const project = B.home + "/out/bench.ORVEK.json";
// From the path chosen in the native dialog to the toast that says how the
// step went (beginning with `done` when it went well): its time, and the
// longest stall of the page in it.
const answered = async (from, done, what) => {
  await dialogDone();
  const t0 = Date.now();
  const said = await toast(
    from,
    /^(Saved|Opened)|could not|failed|invalid/i,
    600000,
    what,
  );
  const t1 = Date.now();
  if (!said.startsWith(done)) throw new Error(said);
  // What is drawn once the toast is up counts with the step.
  await sleep(1000);
  return { ms: t1 - t0, stallMs: longestStall(t0, t1 + 1000) };
};
await step("save", async () => {
  await click(".app-shell__brand");
  await click(".home__import");
  await openDetect();
  const from = toasts.length;
  await dialog("save", project);
  await click("Save project", q(".project-panel"));
  const box = await until(() => q(".ui-dialog"), 5000, "the confirmation");
  await click("Confirm", box);
  const { ms, stallMs } = await answered(from, "Saved", "the save toast");
  const file = await stat(project);
  // What the file holds, written as compact JSON: what its fields need.
  const text = await bridge.invoke("plugin:fs|read_text_file", {
    path: project,
  });
  const fieldsBytes = new TextEncoder().encode(
    JSON.stringify(JSON.parse(text)),
  ).length;
  return { ms, stallMs, bytes: file.size, fieldsBytes };
});
const openProject = async () => {
  const from = toasts.length;
  await dialog("open", project);
  await click("Open project", q(".project-panel"));
  await until(
    async () =>
      q(".ui-dialog .ui-btn--danger") ||
      !(await exists(B.home + "/bench/dialog")),
    30000,
    "the open dialog",
  );
  q(".ui-dialog .ui-btn--danger")?.click();
  return answered(from, "Opened", "the open toast");
};
await step("open", async () => {
  // The list emptied first, so the job seen after the open comes from the file.
  while (qa(".job-queue__item").length > 0) {
    const n = qa(".job-queue__item").length;
    await click("Remove", q(".job-queue__item"));
    await click(
      ".ui-btn--danger",
      await until(() => q(".ui-dialog"), 5000, "the remove confirmation"),
    );
    await until(
      () => qa(".job-queue__item").length < n,
      10000,
      "the job removed",
    );
  }
  return openProject();
});
await step("review", async () => {
  const t0 = Date.now();
  await openReview("phones.txt");
  const ms = Date.now() - t0;
  const accepted = q(".review-progress span")?.textContent ?? "";
  return { ms, accepted };
});
// The project opened from the detect view while its job is in the list (a
// page that asks before replacing jobs is answered yes), and its review
// shown; then the home view, and the memory once the page is idle.
await step("openings", async () => {
  const list = [];
  for (let n = 1; n <= 4; n++) {
    if (n > 1) {
      await click(".app-shell__brand");
      await click(".home__import");
      await openDetect();
      const opened = await openProject();
      const t0 = Date.now();
      await openReview("phones.txt");
      const reviewMs = Date.now() - t0;
      list.push({ ...opened, reviewMs });
    } else {
      list.push({ ...out.steps.open, reviewMs: out.steps.review.ms });
    }
    await click(".app-shell__brand");
    const m = await settled();
    Object.assign(list[n - 1], { webRssKb: m.webRss, rssKb: m.rss });
  }
  return list;
});
await step("memory", async () => {
  await click(".app-shell__brand");
  await sleep(3000);
  const m = await mark();
  return { rssKb: m.rss, peakKb: sessionPeakKb, webRssKb: m.webRss };
});
return out;
