#!/usr/bin/env bash
# Installs the web interface's packages, builds it into dist/, and runs its
# unit tests (Vitest) and browser tests (headless Chromium via playwright-core).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
npm ci --no-audit --no-fund --loglevel=error
npm run build
npm test
npm run e2e
