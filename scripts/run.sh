#!/usr/bin/env bash
# Sets everything up, builds the two programs, and starts the application
# window from the build's folder, which the build lays out as an installed
# application's (config/ and data/models/ beside the programs).
# ORVEK_SKIP_DEPS=1 skips the dependency script in an inner loop.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
[ "${ORVEK_SKIP_DEPS:-0}" = 1 ] || bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target ORVEK zorvin
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: start ORVEK inside a desktop session (or under: xvfb-run -a dbus-run-session -- $0)." >&2
  exit 1
fi
exec build/default/apps/desktop/ORVEK
