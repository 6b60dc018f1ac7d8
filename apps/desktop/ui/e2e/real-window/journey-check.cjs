// Judges one journey run: the steps the page recorded, and the files it
// wrote as read back by journey.sh. A step that did not run because a step
// it needs failed counts as failed too.
// Usage: node journey-check.cjs <result json> <readback.tsv> <dialogs.log> <home>
const fs = require("fs");
const [resultJson, readbackFile, dialogsFile] = process.argv.slice(2);
const r = JSON.parse(resultJson);
const back = Object.fromEntries(
  fs
    .readFileSync(readbackFile, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((l) => [l.slice(0, l.indexOf("\t")), l.slice(l.indexOf("\t") + 1)]),
);
const results = [];
const byName = Object.fromEntries(r.steps.map((s) => [s.name, s]));
const short = (v) => {
  const s = JSON.stringify(v);
  return s.length > 400 ? s.slice(0, 400) + "…" : s;
};
for (const s of r.steps) {
  const why = [s.error, ...(s.alerts ?? [])].filter(Boolean).join(" | ");
  if (s.ok) results.push(["pass", s.name, short(s.detail)]);
  else if (/^skipped: /.test(s.error ?? "")) results.push(["skipped", s.name, s.error.slice(9)]);
  // "needs a, b": the steps it needs did not pass (or, for a need that is no
  // step, such as a job in the list, what it needs is not there).
  else if (s.skipped || /^needs /.test(s.error ?? "")) results.push(["fail", s.name, s.skipped ?? s.error]);
  else results.push(["fail", s.name, why]);
}
// What the files on disk say, for every step that claims to have written one.
const check = (name, ok, detail) => results.push([ok ? "pass" : "fail", name, detail]);
const secrets = ["1023456781", "0551234567", "m.qahtani@example.com", "SA0380000000608010167519"];
if (byName["settings-appearance-save"]?.ok) {
  check("user.toml has the saved theme", /theme\s*=\s*"dark"/.test(back["user.toml"] ?? ""), back["user.toml"] ?? "no user.toml");
}
for (const [step, key] of [
  ["export-txt", "txt"],
  ["export-docx", "docx"],
]) {
  if (!byName[step]?.ok) continue;
  const body = back[key];
  const leaked = secrets.filter((s) => body?.includes(s));
  check(
    key.toUpperCase() + " export read back, masked",
    body !== undefined && leaked.length === 0 && body.includes("عقد إيجار"),
    body === undefined ? "no file" : leaked.length ? "still holds " + leaked.join(", ") : body.slice(0, 300),
  );
}
if (byName["large-document"]?.ok) {
  let big = null;
  try {
    big = JSON.parse(back.big ?? "null");
  } catch {
    /* judged below */
  }
  check(
    "large export read back: every line kept, the findings masked",
    big !== null && big.lines === 26000 && big.leftInFirst10000 === 0,
    back.big ?? "no file",
  );
}
if (byName["demask-text"]?.ok) {
  const restored = byName["demask-text"].detail?.restored ?? "";
  check(
    "demasked text has the originals back",
    secrets.slice(0, 2).every((s) => restored.includes(s)),
    restored.slice(0, 300),
  );
}
const saved = byName["project-save"]?.ok ? byName["project-save"].detail.jobs : null;
if (saved) {
  let names = [];
  try {
    names = JSON.parse(back.project ?? "{}").jobs?.map((j) => j[0]) ?? [];
  } catch {
    /* judged below */
  }
  // A row names a second job of the same file "name (2)"; the file keeps the file name.
  check(
    "project file read back with the list's jobs",
    saved.every((n) => names.includes(n.replace(/ \(\d+\)$/, ""))),
    back.project ?? "no project file",
  );
}
if (saved && byName["project-open"]?.ok) {
  const { after = [] } = byName["project-open"].detail ?? {};
  check(
    "project reopened with its jobs",
    saved.every((n) => after.includes(n)),
    short(after),
  );
}
check("no built-in confirmation box was used", (r.facts?.nativeConfirms ?? 0) === 0, String(r.facts?.nativeConfirms ?? 0));
for (const [state, name, detail] of results) console.log(`  ${state.padEnd(7)} ${name}: ${detail}`);
const dialogs = fs.existsSync(dialogsFile) ? fs.readFileSync(dialogsFile, "utf8").trim() : "";
if (dialogs) console.log("  dialogs answered:\n    " + dialogs.split("\n").join("\n    "));
if (r.facts && Object.keys(r.facts).length) console.log("  facts: " + short(r.facts));
const n = (s) => results.filter((x) => x[0] === s).length;
console.log(`real-window-journey: ${n("pass")} passed, ${n("fail")} failed, ${n("skipped")} skipped`);
process.exit(n("fail") > 0 ? 1 : 0);
