#!/usr/bin/env bash
# Builds the web interface (apps/desktop/ui) into OUT for embedding into ORVEK.
# It never fails the build: when the interface has no package.json, npm is
# missing or its build fails, OUT is left without index.html and the
# placeholder page is embedded instead.
#   build_page.sh UI_DIR OUT_DIR STAMP_FILE [ON|OFF]
set -u
UI=$1 OUT=$2 STAMP=$3 ENABLED=${4:-ON}
LOG="$OUT.log"
rm -rf "$OUT"
mkdir -p "$(dirname "$OUT")"
: >"$LOG"
done_with() { echo "web page: $1"; touch "$STAMP"; exit 0; }

[ "$ENABLED" = ON ] || done_with "page build switched off; placeholder embedded"
[ -f "$UI/package.json" ] || done_with "no package.json in $UI; placeholder embedded"
command -v npm >/dev/null || done_with "npm not found; placeholder embedded"
cd "$UI" || done_with "cannot enter $UI; placeholder embedded"
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund >>"$LOG" 2>&1 || done_with "npm ci failed (see $LOG); placeholder embedded"
fi
if ! npm run build -- --outDir "$OUT" --emptyOutDir >>"$LOG" 2>&1; then
  rm -rf "$OUT"
  done_with "build failed (see $LOG); placeholder embedded"
fi
done_with "built from $UI"
