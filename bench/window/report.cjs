// The window benchmark's table: each figure of this build, the build before
// it (when it ran) and their ratio, then the targets this build must meet.
// Usage: node report.cjs <smoke 0|1> <write MiB> <this build's JSON> <older build's JSON or null>
const [smoke, mib, newJson, oldJson] = process.argv.slice(2);
const now = JSON.parse(newJson);
const old = JSON.parse(oldJson);
const at = (r, path) =>
  path.split(".").reduce((v, k) => (v == null ? undefined : v[k]), r?.steps);
const ms = (v) =>
  v == null
    ? "—"
    : v >= 10000
      ? (v / 1000).toFixed(1) + " s"
      : Math.round(v) + " ms";
const mb = (kb) => (kb == null ? "—" : (kb / 1024).toFixed(0) + " MiB");
const size = (b) => (b == null ? "—" : (b / 1048576).toFixed(1) + " MiB");
const rows = [
  [`write ${mib} MiB: time`, "write.writeMs", ms],
  [`write ${mib} MiB: window's extra memory`, "write.writeExtraKb", mb],
  [`read ${mib} MiB back: time`, "write.readMs", ms],
  [`read ${mib} MiB back: window's extra memory`, "write.readExtraKb", mb],
  ["findings in review", "export.findings", String],
  ["detection of the file", "export.detectMs", ms],
  ["detection: longest stall", "export.detectStallMs", ms],
  ["review opened", "export.reviewMs", ms],
  ["review opened: longest stall", "export.reviewStallMs", ms],
  ["every finding accepted", "export.acceptMs", ms],
  ["every finding accepted: longest stall", "export.acceptStallMs", ms],
  ["export view opened", "export.exportViewMs", ms],
  ["TXT export: click to file written", "export.toFileMs", ms],
  ["TXT export: file written to done", "export.afterFileMs", ms],
  ["TXT export: longest stall after the file", "export.stallAfterFileMs", ms],
  ["TXT export: longest stall", "export.stallMs", ms],
  ["project saved", "save.ms", ms],
  ["project saved: longest stall", "save.stallMs", ms],
  ["project file", "save.bytes", size],
  ["project file's fields as compact JSON", "save.fieldsBytes", size],
  ["project opened", "open.ms", ms],
  ["project opened: longest stall", "open.stallMs", ms],
  ["review after opening", "review.ms", ms],
  ...[1, 2, 3, 4].flatMap((n) => [
    [`opening ${n}: project opened`, `openings.${n - 1}.ms`, ms],
    [`opening ${n}: longest stall`, `openings.${n - 1}.stallMs`, ms],
    [`opening ${n}: web process's memory after`, `openings.${n - 1}.webRssKb`, mb],
  ]),
  ["window's memory after the session", "memory.rssKb", mb],
  ["window's peak memory in the session", "memory.peakKb", mb],
  ["web process's memory after the session", "memory.webRssKb", mb],
];
const pad = (s, n) => String(s).padEnd(n);
console.log(
  pad("figure", 44) +
    pad("this build", 14) +
    (old ? pad("before", 14) + "before / this" : ""),
);
for (const [label, path, fmt] of rows) {
  const a = at(now, path);
  const b = old ? at(old, path) : undefined;
  const ratio =
    typeof a === "number" && typeof b === "number" && a > 0
      ? (b / a).toFixed(1) + "×"
      : "";
  console.log(
    pad(label, 44) +
      pad(a === undefined ? "—" : fmt(a), 14) +
      (old ? pad(b === undefined ? "—" : fmt(b), 14) + ratio : ""),
  );
}
for (const r of [now, old].filter(Boolean))
  for (const e of r.errors)
    console.log(`${r.build === "old" ? "before" : "this build"}: ${e}`);
if (smoke === "1") {
  console.log("bench_window: smoke run, nothing judged");
  process.exit(now.errors.length ? 1 : 0);
}
const bytes = Number(mib) * 1048576;
const targets = [
  ["the write within 3 s", at(now, "write.writeMs") <= 3000],
  [
    "the write within 3× its size of extra memory",
    at(now, "write.writeExtraKb") * 1024 <= 3 * bytes,
  ],
  ["the read within 3 s", at(now, "write.readMs") <= 3000],
  [
    "the read within 3× its size of extra memory",
    at(now, "write.readExtraKb") * 1024 <= 3 * bytes,
  ],
  [
    "no stall over 1 s after the export's file",
    at(now, "export.stallAfterFileMs") <= 1000,
  ],
  ["project saved within 3 s", at(now, "save.ms") <= 3000],
  ["project opened within 3 s", at(now, "open.ms") <= 3000],
  ["review after opening within 3 s", at(now, "review.ms") <= 3000],
  ...[
    ["detection", "export.detectStallMs"],
    ["the review opened", "export.reviewStallMs"],
    ["accept-all", "export.acceptStallMs"],
    ["the TXT export", "export.stallMs"],
    ["the project saved", "save.stallMs"],
    ...[1, 2, 3, 4].map((n) => [`opening ${n}`, `openings.${n - 1}.stallMs`]),
  ].map(([what, path]) => [`no stall over 1 s in ${what}`, at(now, path) <= 1000]),
  ...[2, 3, 4].map((n) => [`opening ${n} within 3 s`, at(now, `openings.${n - 1}.ms`) <= 3000]),
  [
    "web process after the 4th opening within 20% of after the 1st",
    at(now, "openings.3.webRssKb") <= 1.2 * at(now, "openings.0.webRssKb"),
  ],
  [
    "window's memory after the session at most 1 GiB",
    at(now, "memory.rssKb") <= 1048576,
  ],
];
let missed = now.errors.length > 0;
for (const [what, met] of targets) {
  console.log(`${met ? "met   " : "MISSED"} ${what}`);
  if (!met) missed = true;
}
process.exit(missed ? 1 : 0);
