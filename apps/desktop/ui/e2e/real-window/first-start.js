// Runs inside the real ORVEK window (the window's test hook runs this as an
// async function body after the first paint): passes whichever start gates
// show, the way a user would, and reports what it saw.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const seen = [];
const until = async (test, ms = 60000) => {
  const t = Date.now();
  while (Date.now() - t < ms) {
    const v = test();
    if (v) return v;
    await sleep(100);
  }
  return null;
};
const gate = () =>
  document.querySelector(".home")
    ? "home"
    : document.querySelector(".telemetry-consent")
      ? "consent"
      : document.querySelector(".first-run-setup--error")
        ? "setup-error"
        : document.querySelector(".first-run-setup--complete")
          ? "setup-complete"
          : document.querySelector(".first-run-setup")
            ? "setup"
            : document.querySelector(".ui-loading-gate")
              ? "loading"
              : null;
seen.push([gate(), document.documentElement.lang, document.documentElement.dir]);
let g = await until(() => {
  const x = gate();
  return x && x !== "loading" && x !== "setup" ? x : null;
});
seen.push(g);
let error = null;
if (g === "consent") {
  document.querySelector(".telemetry-consent__actions .ui-btn--primary").click();
  g = await until(() => {
    const x = gate();
    return x && x !== "loading" && x !== "setup" && x !== "consent" ? x : null;
  });
  seen.push(g);
}
if (g === "setup-error") {
  error = document.querySelector(".first-run-setup__error")?.textContent ?? null;
  document.querySelector(".first-run-setup__actions .ui-btn:not(.ui-btn--primary)").click();
  // Asked in the page's own dialog.
  (await until(() => document.querySelector(".ui-dialog .ui-btn--danger"), 5000))?.click();
  g = await until(() => (gate() === "home" ? "home" : null));
  seen.push(g);
}
if (g === "setup-complete") {
  document.querySelector(".first-run-setup .ui-btn--primary").click();
  g = await until(() => (gate() === "home" ? "home" : null));
  seen.push(g);
}
await sleep(300);
return {
  seen,
  error,
  headline: document.querySelector(".home__headline")?.textContent ?? null,
  version: document.querySelector(".app-shell__version")?.textContent ?? null,
  fonts: [...document.fonts]
    .filter((f) => f.status === "loaded")
    .map((f) => f.family + " " + f.weight)
    .slice(0, 8),
};
