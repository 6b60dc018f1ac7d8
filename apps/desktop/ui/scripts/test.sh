#!/usr/bin/env bash
# Installs the web interface's packages, checks the format and lint of its
# sources, builds it into dist/, and runs its unit tests (Vitest), browser
# tests (headless Chromium via playwright-core)
# and, when the window program is built, a first start in the real window
# and the whole journey through it (e2e/real-window/journey.sh).
#
#   test.sh [unit|browser|window]...   one or more stages; all three by default
#
# ORVEK_PAGE_BUILT=DIR takes the page the CMake build made in DIR (from the
# same sources) instead of building it again.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
STAGES=("$@")
[ ${#STAGES[@]} -gt 0 ] || STAGES=(unit browser window)

prepare() {
  # npm ci starts from an empty node_modules: only when the lock file changed.
  if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund --loglevel=error
  fi
  if [ -n "${ORVEK_PAGE_BUILT:-}" ] && [ -f "$ORVEK_PAGE_BUILT/index.html" ]; then
    rm -rf dist
    cp -r "$ORVEK_PAGE_BUILT" dist
  else
    npm run build
  fi
}

prepared=0
for stage in "${STAGES[@]}"; do
  case "$stage" in
    unit | browser) [ "$prepared" = 1 ] || { prepare; prepared=1; } ;;
  esac
  case "$stage" in
    unit)
      # The page's sources as the formatter writes them, and lint-clean (errors
      # fail; `npm run format` rewrites them), like clang-format for the C++ side.
      npm run --silent format:check
      npm run --silent lint
      npm test
      ;;
    browser) npm run e2e ;;
    window)
      bash e2e/real-window/run.sh
      # Like the browser tests, a journey that fails once on a busy machine runs
      # once more; a real fault fails both runs.
      bash e2e/real-window/journey.sh || {
        echo "real-window journey: failed once, running it again"
        bash e2e/real-window/journey.sh
      }
      ;;
    *)
      echo "unknown stage: $stage (unit, browser or window)" >&2
      exit 2
      ;;
  esac
done
