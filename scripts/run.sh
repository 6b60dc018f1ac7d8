#!/usr/bin/env bash
# Sets everything up, builds, and starts the application window.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: start ORVEK inside a desktop session (or under: xvfb-run -a dbus-run-session -- $0)." >&2
  exit 1
fi
exec build/default/apps/desktop/ORVEK
