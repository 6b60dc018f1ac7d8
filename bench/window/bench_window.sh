#!/usr/bin/env bash
# Benchmark of the page's large work in the real ORVEK window (under Xvfb,
# with the real zorvin and a fresh home folder each), beside the build before
# it in the same run when that build is at hand:
#   - the page writing a 64 MiB export (time, the window's extra memory) and
#     reading it back;
#   - a 50,000-line file of phone numbers: detection, review, every finding
#     accepted, TXT export, the project saved, opened again and its review
#     opened, each with the longest stall of the page in it (a 50 ms
#     heartbeat);
#   - the project opened and reviewed four times in a row, with the web
#     process's resident memory after each;
#   - the window's resident memory after that session.
# The page side is page.js; probe.sh reads the memory figures. Prints one
# table; a full run exits non-zero when this build misses a target.
#   bench_window.sh [--smoke] ORVEK ZORVIN [OLD_ORVEK OLD_ZORVIN]
# --smoke: a 1 MiB write and 500 lines, this build only, judging nothing (CI).
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
SMOKE=0
if [ "${1:-}" = --smoke ]; then
  SMOKE=1
  shift
fi
NEW_BIN=$1 NEW_ZORVIN=$2 OLD_BIN=${3:-} OLD_ZORVIN=${4:-}
DIALOGS=$ROOT/apps/desktop/ui/e2e/real-window/answer-dialogs.sh
for tool in xdotool xvfb-run dbus-run-session node python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "bench_window: skipped (no $tool)"
    exit 0
  fi
done
if [ ! -x "$NEW_BIN" ]; then
  echo "bench_window: skipped (no $NEW_BIN)"
  exit 0
fi
if [ "$SMOKE" = 1 ]; then
  MIB=1 LINES=500 OLD_BIN=""
else
  MIB=64 LINES=50000
fi
WORK=$(mktemp -d)
# BENCH_WINDOW_KEEP=1 keeps the sessions' folders (logs, the files written).
if [ "${BENCH_WINDOW_KEEP:-0}" = 1 ]; then
  echo "bench_window: sessions kept in $WORK"
else
  trap 'rm -rf "$WORK"' EXIT
fi

# One session of one build: prints its SELFTEST-RESULT line's JSON.
session() {  # name bin zorvin
  local name=$1 bin=$2 zorvin=$3
  local W=$WORK/$name H=$WORK/$name/home
  mkdir -p "$H/docs" "$H/out" "$H/bench" "$W/run"
  chmod 700 "$W/run"
  python3 - "$H/docs/phones.txt" "$LINES" <<'EOF'
import sys
with open(sys.argv[1], "w") as f:
    for i in range(int(sys.argv[2])):
        f.write(f"055{(i * 7919) % 10000000:07d}\n")
EOF
  node -e '
const [home, build, mib, lines, script, outFile, smoke] = process.argv.slice(1);
const fs = require("fs");
const params = { home, build, writeMiB: Number(mib), lines: Number(lines), smoke: smoke === "1" };
fs.writeFileSync(outFile, "window.__bench = " + JSON.stringify(params) + ";\n" + fs.readFileSync(script, "utf8"));
' "$H" "$name" "$MIB" "$LINES" "$HERE/page.js" "$W/page.js" "$SMOKE"
  cat >"$W/session.sh" <<EOF
"$bin" >"$W/out.log" 2>&1 &
app=\$!
bash "$DIALOGS" "$H/bench/dialog" \$app >"$W/dialogs.log" 2>&1 &
bash "$HERE/probe.sh" "$H/bench/probe" \$app >"$W/probe.log" 2>&1 &
wait \$app
EOF
  timeout 1800 env HOME="$H" XDG_CONFIG_HOME="$H/.config" XDG_DATA_HOME="$H/.local/share" XDG_RUNTIME_DIR="$W/run" \
    NO_COLOR=1 ORVEK_ZORVIN="$zorvin" ORVEK_SHELL_SELFTEST="$W/page.js" \
    dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" bash "$W/session.sh" >"$W/session.out" 2>&1 || true
  local result
  result=$(grep -m1 '^SELFTEST-RESULT ' "$W/out.log" | sed 's/^SELFTEST-RESULT //')
  if [ -z "$result" ]; then
    grep -m1 '^SELFTEST-ERROR' "$W/out.log" >&2 || tail -n 5 "$W/out.log" >&2
    result='{"build":"'$name'","steps":{},"errors":["no result from the window"]}'
  fi
  echo "$result"
}

NEW=$(session new "$NEW_BIN" "$NEW_ZORVIN")
OLD=null
if [ -n "$OLD_BIN" ] && [ -x "$OLD_BIN" ]; then
  OLD=$(session old "$OLD_BIN" "$OLD_ZORVIN")
fi
node "$HERE/report.cjs" "$SMOKE" "$MIB" "$NEW" "$OLD"
