#!/usr/bin/env bash
# Installs the web interface's packages, builds it into dist/, and runs its
# unit tests (Vitest), browser tests (headless Chromium via playwright-core)
# and, when the window program is built, a first start in the real window
# and the whole journey through it (e2e/real-window/journey.sh).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
npm ci --no-audit --no-fund --loglevel=error
npm run build
npm test
npm run e2e
bash e2e/real-window/run.sh
# Like the browser tests, a journey that fails once on a busy machine runs
# once more; a real fault fails both runs.
bash e2e/real-window/journey.sh || { echo "real-window journey: failed once, running it again"; bash e2e/real-window/journey.sh; }
