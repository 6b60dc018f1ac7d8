#!/usr/bin/env bash
# First start of the real ORVEK window under Xvfb with a fresh home folder:
# the page must get from its start gates to the home view, in Arabic, right
# to left, with the application's version in the footer. Screenshot kept in
# test-artifacts/. Skipped when the window program has not been built.
set -euo pipefail
UI=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
ROOT=$(cd "$UI/../../.." && pwd)
BIN=${ORVEK_BIN:-$ROOT/build/default/apps/desktop/ORVEK}
if [ ! -x "$BIN" ]; then
  echo "real window: skipped (no $BIN)"
  exit 0
fi
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/home" "$WORK/run" "$UI/test-artifacts"
chmod 700 "$WORK/run"
SHOT="$UI/test-artifacts/real-window-first-start.png"
timeout 180 env HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_DATA_HOME="$WORK/home/.local/share" \
  XDG_RUNTIME_DIR="$WORK/run" ORVEK_SHELL_SELFTEST="$UI/e2e/real-window/first-start.js" ORVEK_SHELL_SELFTEST_SHOT="$SHOT" \
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$BIN" >"$WORK/out.log" 2>&1 || true
RESULT=$(grep -m1 '^SELFTEST-RESULT ' "$WORK/out.log" | sed 's/^SELFTEST-RESULT //' || true)
if [ -z "$RESULT" ]; then
  tail -n 20 "$WORK/out.log" >&2
  echo "real-window: 0 passed, 1 failed"
  exit 1
fi
node -e '
const r = JSON.parse(process.argv[1]);
const problems = [];
if (r.seen.at(-1) !== "home") problems.push("did not reach the home view: " + JSON.stringify(r.seen));
if (r.seen[0][1] !== "ar" || r.seen[0][2] !== "rtl") problems.push("not Arabic right to left: " + JSON.stringify(r.seen[0]));
if (r.headline !== "هيّئ بياناتك لنماذج الذكاء الاصطناعي") problems.push("headline: " + r.headline);
if (r.version !== "v0.12.5") problems.push("version: " + r.version);
if (!r.fonts.some((f) => f.startsWith("Noto Sans Arabic"))) problems.push("Arabic face not loaded: " + r.fonts);
console.log("real window: gates " + JSON.stringify(r.seen) + (r.error ? ", setup said: " + r.error : ""));
if (problems.length) { console.error(problems.join("\n")); console.log("real-window: 0 passed, 1 failed"); process.exit(1); }
console.log("real-window: 1 passed, 0 failed");
' "$RESULT"
