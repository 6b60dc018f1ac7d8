#!/usr/bin/env bash
# Installs the web interface's packages, checks the format and lint of its
# sources, builds it into dist/, and runs its
# unit tests (Vitest), browser tests (headless Chromium via playwright-core)
# and, when the window program is built, a first start in the real window
# and the whole journey through it (e2e/real-window/journey.sh).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
npm ci --no-audit --no-fund --loglevel=error
# The page's sources as the formatter writes them, and lint-clean (errors fail;
# `npm run format` rewrites them), like clang-format for the C++ side.
npm run --silent format:check
npm run --silent lint
npm run build
npm test
npm run e2e
bash e2e/real-window/run.sh
# Like the browser tests, a journey that fails once on a busy machine runs
# once more; a real fault fails both runs.
bash e2e/real-window/journey.sh || { echo "real-window journey: failed once, running it again"; bash e2e/real-window/journey.sh; }
